#pragma once
// The report lines both programs print about their session, and the one place where they reach standard output.

#include "exchange.h"
#include "run_record.h"
#include "socket_layer.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdio>

// Sends the line just printed to standard output on at once; a line that cannot be written is remembered for
// require_report_written.
void send_report_line();

// Prints one report line to standard output and sends it on at once, so that a stalled or killed run leaves every line
// printed so far; under --json prints nothing, the record telling it all at the end.
template <typename... Values>
void print_report(const char* format, Values... values) {
    if (report_lines_wanted()) {
        std::printf(format, values...);
        send_report_line();
    }
}

// Whether everything written to standard output has reached it; otherwise writes "standard output: <the reason>" to
// standard error and returns false.
bool report_written();

// With ready, prints the ready line "Listening on port <port>" of the listener's port in decimal, the one the system
// picked for port 0 (under --json the document {"listening":{"port":<port>}} of its own line); without it, nothing. A
// port that cannot be read is reported as the socket check reports it.
void report_listening(SOCKET listener, bool ready);

// Records the completed handshake's facts and prints "SSL connection using <cipher>" for the session's current cipher
// ("(NONE)" without one).
void report_session(SSL* session);

// Prints the certificate's subject and issuer lines and releases the certificate; exits with status 1 if a name renders
// to nothing.
void report_peer_certificate(X509* certificate);

// The room that shown_text needs for the given number of bytes: each control byte takes four characters, \xNN.
constexpr std::size_t shown_text_size(std::size_t length) { return 4 * length + 1; }

// Writes the bytes into shown as text a reader can trust: each control byte (below 0x20, and 0x7f) as \xNN in
// lower-case hex, every other byte as it came, then a terminating zero; shown holds shown_text_size(length). Returns
// shown.
const char* shown_text(const char* bytes, std::size_t length, char* shown);

// Records the received bytes, ends them with a terminating zero inside the buffer and prints "Got <count>
// chars:'<text>'" of the count bytes, not up to the first zero, so that a zero byte among them is shown like any
// control byte (shown_text).
void print_received(char (&buffer)[kReceiveBufferSize], int count);
