#pragma once
// The record of one run: each step writes its facts into it as they arrive, the report lines are printed from them at
// once, and with --json the whole record is told once, as one JSON document, when the run ends. Every way out of a
// program passes through finish_run.

#include "exchange.h"
#include "socket_layer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The program whose run is recorded, and whose usage and version are printed; each row of the option table names the
// programs that take it.
enum class Program { belcade, ostrum, belcade_certs };

const char* program_name(Program program);

// The steps whose duration the record keeps: belcade's wait for its client, ostrum's connect, the handshake, the write
// and the read.
enum class Timed { accept, connect, handshake, write, read };
constexpr std::size_t kTimedSteps = 5;

// Room for what the run writes to standard error, which a JSON document keeps as the failed step's lines; the library's
// error lines and the usage fit many times over, and what does not fit is cut at a line's end.
constexpr std::size_t kErrorTextSize = 8192;

// Room for the name of a key-exchange group, hybrid ones included (X25519MLKEM768), with its terminating zero.
constexpr std::size_t kGroupNameSize = 64;

// One side of the connection: its family, the address as text and the port.
struct ConnectionEnd {
    bool known = false;
    bool ipv6 = false;
    char address[kAddressTextSize] = {};
    unsigned port = 0;
};

// What the run has done so far; a fact of a step not reached stays unset. Plain fields, so that keeping them costs a
// run without --json next to nothing.
struct RunRecord {
    Program program = Program::belcade;
    bool json = false;
    std::int64_t started_at = 0;
    ConnectionEnd local;
    ConnectionEnd peer;
    // The session's facts, once its handshake has completed.
    bool secured = false;
    // The library's own texts for the protocol and the cipher; the group's is copied, its home ending with the context.
    const char* protocol = nullptr;
    const char* cipher = nullptr;
    char group[kGroupNameSize] = {};
    bool hello_retry = false;
    // The chain the peer sent, leaf first, each certificate held by the record.
    STACK_OF(X509) * peer_certificates = nullptr;
    // The server name that ostrum sends (--server-name); null without.
    const char* server_name = nullptr;
    // ostrum's verification of the server, once the server's certificate has arrived.
    bool verified = false;
    long verify_code = 0;
    int sent = -1;
    int received = -1;
    char received_bytes[kReceiveBufferSize] = {};
    std::int64_t began[kTimedSteps] = {-1, -1, -1, -1, -1};
    std::int64_t duration_ms[kTimedSteps] = {-1, -1, -1, -1, -1};
    const char* failed_step = nullptr;
    char error_text[kErrorTextSize] = {};
    std::size_t error_length = 0;
};

// The run's one record.
RunRecord& run_record();

// Starts the record of the program's run, its clock running from now, its report as lines until --json is taken.
void begin_run(Program program);

// Whether the report goes out as lines, as each fact arrives; false under --json.
inline bool report_lines_wanted() { return !run_record().json; }

// Writes the text to standard error and keeps it in the record, for a failed step's lines.
void write_error_text(const char* text, std::size_t length);
// Prints a line (or lines) to standard error, kept in the record as write_error_text keeps its text; returns the
// characters printed, as printf does.
template <typename... Values>
int print_error(const char* format, Values... values) {
    char text[kErrorTextSize];
    const int length = std::snprintf(text, sizeof text, format, values...);
    if (length > 0) {
        write_error_text(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
    }
    return length;
}

// The clock of a timed step, started now; end_step stops it. A step begun and never ended runs until finish_run.
void begin_step(Timed step);
void end_step(Timed step);

// Keeps both ends of the connected socket; an end that cannot be read stays unknown.
void record_connection(SOCKET connection);
// Keeps the completed handshake's protocol, cipher and group, and what record_handshake_end keeps.
void record_session(SSL* session);
// Keeps what a handshake that ended, well or not, has of the peer: the chain it sent, and ostrum's verification of the
// server once it ran, whether or not it passed.
void record_handshake_end(const SSL* session);
// Has the context note a hello retry request in each handshake it runs.
void watch_hello_retry(SSL_CTX* context);
void record_sent(int count);
void record_received(const char* bytes, int count);

// Under --json writes the document of the run so far, the named step failed with the status; for a step that must end
// the process at once from another thread, where finish_run would run the process's clean-up under the main thread.
void write_failed_run(const char* name, int status);

// Ends the run with the status: under --json writes the document first. Status 0 becomes 74, with "standard output:
// <the reason>" on standard error, when a line or the document could not be written.
[[noreturn]] void finish_run(int status);
// Ends the run with the status of the step that failed, named as its line on standard error names it.
[[noreturn]] void fail_step(const char* name, int status);
