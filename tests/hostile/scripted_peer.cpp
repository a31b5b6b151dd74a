// A peer on the exchange endpoint, misbehaving on purpose or not: as a client it plays one script against belcade, as a
// server one against ostrum, and prints what the other side did (the alerts it sent, its application data and how the
// connection ended). It waits for the other side a few seconds at most at a time and then ends the connection itself,
// so a program that would hang is let go and the line "end: gave up waiting" tells on it. A client given a trust
// anchor verifies the server's certificate against it, as ostrum does.
// Usage: scripted_peer client SCRIPT [TRUST_ANCHOR]
//        scripted_peer server SCRIPT CREDENTIAL_FILE

#include "documented.h"
#include "exchange.h"
#include "shared_with_peers.h"
#include "tls13_record.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPatienceSeconds = static_cast<int>(support::kPeerPatience.count());
// A trickling peer sends one byte this often, this many times: for longer than any time limit the tests give a step.
constexpr useconds_t kTrickleMicroseconds = 250000;
constexpr int kTrickledBytes = 24;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scripted_peer: %s: %s\n", what, std::strerror(errno));
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

int tickets_received = 0;
bool close_alert_received = false;

void on_message(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void*) {
    const auto* message = static_cast<const unsigned char*>(buf);
    if (write_p != 0 || len < 1) return;
    if (content_type == SSL3_RT_ALERT && len >= 2) {
        std::printf("alert: %s\n", SSL_alert_desc_string_long(message[1]));
        if (message[1] == SSL_AD_CLOSE_NOTIFY) close_alert_received = true;
    } else if (content_type == SSL3_RT_HANDSHAKE && message[0] == SSL3_MT_NEWSESSION_TICKET) {
        ++tickets_received;
    }
}

// Every write leaves at once, so that a reset the script sends after it cannot take it back.
void prepare_connection(int fd) {
    const timeval patience{kPatienceSeconds, 0};
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        fail("setsockopt");
    }
}

int connect_to_server() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = support::exchange_endpoint();
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
    prepare_connection(fd);
    return fd;
}

int accept_one_client() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    const sockaddr_in address = support::exchange_endpoint();
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        fail("listen");
    }
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 2 * kPatienceSeconds * 1000) != 1) fail("no client came");
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) fail("accept");
    close(listener);
    prepare_connection(fd);
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    if (send(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) fail("send");
}

const char* socket_end(int result, int error) {
    if (result == 0) return "end of stream";
    if (error == ECONNRESET) return "reset";
    if (error == EAGAIN || error == EWOULDBLOCK) return "gave up waiting";
    return std::strerror(error);
}

bool tls_record_header(const unsigned char* header) {
    return header[0] >= SSL3_RT_CHANGE_CIPHER_SPEC && header[0] <= SSL3_RT_APPLICATION_DATA && header[1] == 3;
}

// Reads until the other side ends the connection, printing the plaintext alerts among its records and the count of any
// bytes that are no TLS record (a report that reached the socket, say).
void drain_raw(int fd) {
    std::string stream;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) stream.append(chunk, static_cast<size_t>(n));
    const int error = errno;
    size_t at = 0;
    while (at + 5 <= stream.size() && tls_record_header(reinterpret_cast<const unsigned char*>(stream.data() + at))) {
        const auto* record = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const size_t length = (size_t{record[3]} << 8) | record[4];
        if (record[0] == SSL3_RT_ALERT && length == 2 && at + 7 <= stream.size()) {
            std::printf("alert: %s\n", SSL_alert_desc_string_long(record[6]));
        }
        at += 5 + length;
    }
    if (at < stream.size()) std::printf("other bytes: %zu\n", stream.size() - at);
    std::printf("end: %s\n", socket_end(static_cast<int>(n), error));
}

std::string printable(const std::string& bytes) {
    std::string shown;
    for (const char c : bytes) {
        if (c >= ' ' && c <= '~') {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    return shown;
}

// Reads application data until the other side ends the session, printing each piece and how it ended.
void read_to_end(SSL* ssl, const char* label) {
    char chunk[16384];
    int n;
    while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) {
        std::printf("%s: %d bytes '%s'\n", label, n, printable(std::string(chunk, static_cast<size_t>(n))).c_str());
    }
    const int error = errno;
    const int tls_error = SSL_get_error(ssl, n);
    // A session told to ignore an end of stream without close alert reports it as a close.
    const bool cut_off =
        (tls_error == SSL_ERROR_ZERO_RETURN && !close_alert_received) ||
        (tls_error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (cut_off) {
        std::printf("end: end of stream without close alert\n");
    } else if (tls_error == SSL_ERROR_ZERO_RETURN) {
        std::printf("end: close alert\n");
    } else if (tls_error == SSL_ERROR_SSL) {
        std::printf("end: %s\n", ERR_reason_error_string(ERR_peek_error()));
    } else {
        std::printf("end: %s\n", socket_end(n, error));
    }
    ERR_clear_error();
}

// What a peer needs for one script: the raw socket and, once made, a session on it.
struct Peer {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
};

// Closing with SO_LINGER at zero sends a reset in place of the end of stream.
void reset(Peer& peer) {
    const linger abort_now{1, 0};
    if (setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now) != 0) fail("setsockopt");
    close(peer.fd);
    peer.fd = -1;
}

SSL* attach_session(Peer& peer) {
    SSL_CTX_set_msg_callback(peer.context, on_message);
    peer.ssl = SSL_new(peer.context);
    if (peer.ssl == nullptr) fail("SSL_new");
    SSL_set_fd(peer.ssl, peer.fd);
    return peer.ssl;
}

// belcade sends nothing after its handshake (no session tickets), which ends once it has read the client's Finished,
// already sent when SSL_connect returns: a script may close, reset or send its close alert at once.
bool client_handshake(Peer& peer) {
    if (SSL_connect(attach_session(peer)) != 1) {
        std::printf("handshake: failed\n");
        return false;
    }
    std::printf("handshake: done\n");
    return true;
}

bool server_handshake(Peer& peer) {
    if (SSL_accept(attach_session(peer)) != 1) {
        std::printf("handshake: failed\n");
        return false;
    }
    std::printf("handshake: done\n");
    return true;
}

void send_message(Peer& peer, const std::string& message) {
    if (SSL_write(peer.ssl, message.data(), static_cast<int>(message.size())) != static_cast<int>(message.size())) {
        fail("SSL_write");
    }
}

// ostrum sends its message in one record, so one read takes all of it.
void read_message(Peer& peer) {
    char message[16384];
    const int n = SSL_read(peer.ssl, message, sizeof message);
    if (n <= 0) fail("SSL_read");
    std::printf("message: %d bytes '%s'\n", n, printable(std::string(message, static_cast<size_t>(n))).c_str());
}

// Bytes of the script's own making followed by records of the session's, and its close alert where asked for, all in
// one write to the socket, so that all of them are in the other side's receive queue together.
void send_at_once(Peer& peer, const std::string& raw, const std::vector<std::string>& messages,
                  bool close_alert = false) {
    BIO* buffered = BIO_new(BIO_f_buffer());
    if (buffered == nullptr || BIO_set_write_buffer_size(buffered, 65536) != 1) fail("BIO_f_buffer");
    BIO* socket_bio = SSL_get_wbio(peer.ssl);
    BIO_up_ref(socket_bio);
    SSL_set0_wbio(peer.ssl, BIO_push(buffered, socket_bio));
    if (BIO_write(buffered, raw.data(), static_cast<int>(raw.size())) != static_cast<int>(raw.size())) {
        fail("BIO_write");
    }
    for (const std::string& message : messages) send_message(peer, message);
    if (close_alert && SSL_shutdown(peer.ssl) < 0) fail("SSL_shutdown");
    if (BIO_flush(buffered) != 1) fail("BIO_flush");
}

std::string client_traffic_secret;

void keep_client_traffic_secret(const SSL*, const char* line) {
    static const std::string kLabel = "CLIENT_TRAFFIC_SECRET_0 ";
    const std::string entry = line;
    if (entry.compare(0, kLabel.size(), kLabel) != 0) return;
    const std::string hex = entry.substr(entry.rfind(' ') + 1);
    client_traffic_secret.clear();
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
        client_traffic_secret += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
}

// A client that can protect records of its own: the session's first application traffic secret is kept, under the one
// cipher suite the record writer knows.
void keep_traffic_secret(Peer& peer) {
    if (SSL_CTX_set_ciphersuites(peer.context, Tls13RecordWriter::kCipherSuite) != 1) fail("SSL_CTX_set_ciphersuites");
    SSL_CTX_set_keylog_callback(peer.context, keep_client_traffic_secret);
}

// All the bytes of a literal, zero bytes included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A genuine SSL 2.0 client hello: version 0.2, two SSL 2.0 cipher kinds, no session id, a 16-byte challenge.
std::string ssl2_client_hello() {
    const std::string body = bytes(
        "\x01"
        "\x00\x02"
        "\x00\x06"
        "\x00\x00"
        "\x00\x10"
        "\x01\x00\x80"
        "\x07\x00\xc0"
        "0123456789abcdef");
    return std::string{static_cast<char>(0x80), static_cast<char>(body.size())} + body;
}

const std::string kGarbage = bytes("\x00\x01\x02\x03\x04\x05\x06\x07\xde\xad\xbe\xef not a TLS record\n");

// A record one byte longer than any the library takes (16 KiB + 256), with the given type and legacy minor version.
std::string record_of_16641_bytes(char content_type, char minor_version) {
    return std::string{content_type, '\x03', minor_version, '\x41', '\x01'} + std::string(16641, '\x01');
}
// A well-formed record to follow one that fails, so that the other side has input left unread.
const std::string kShortRecord = bytes("\x16\x03\x01\x00\x01\x01");

const std::string kChangeCipherSpec = bytes("\x14\x03\x03\x00\x01\x01");
// A KeyUpdate whose request_update is neither update_not_requested (0) nor update_requested (1).
const std::string kKeyUpdateOfInvalidType = bytes("\x18\x00\x00\x01\x02");

// A message that would pass for a report line of its own and then clear the screen of whoever watches.
const std::string kForgedReportLine = "hi\nGot 12 chars:'Hello World!'\x1b[2J";

using Script = std::function<void(Peer&)>;

const Script kCloseAtOnce = [](Peer&) {};

// A peer that says nothing and reads whatever comes until the other side ends.
const Script kSilent = [](const Peer& p) { drain_raw(p.fd); };

// A client that sends its close alert right after the handshake and reads whatever comes back to the end.
const Script kCloseAlertThenRead = [](Peer& p) {
    if (!client_handshake(p)) return;
    SSL_shutdown(p.ssl);
    read_to_end(p.ssl, "reply");
};

// The script on a context changed first.
Script with_context(void (*change)(SSL_CTX*), const Script& script) {
    return [change, script](Peer& p) {
        change(p.context);
        script(p);
    };
}

// The script with the session capped at TLS 1.2.
Script over_tls12(const Script& script) {
    return with_context([](SSL_CTX* context) { SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION); }, script);
}

// A peer that sends bytes of its own making and reads whatever comes back until the other side ends.
Script sending_raw(const std::string& stream) {
    return [stream](const Peer& p) {
        send_all(p.fd, stream);
        drain_raw(p.fd);
    };
}

// A client that sends its message right after the handshake, as ostrum does, and reads the reply to the end.
Script sending(const std::string& message) {
    return [message](Peer& p) {
        if (!client_handshake(p)) return;
        send_message(p, message);
        read_to_end(p.ssl, "reply");
    };
}

// The script sending nothing when it meets an end of stream without close alert: neither an alert, as the library
// does by default, nor anything else, so that the other side, which closed first, is left in TIME_WAIT.
Script quietly(const Script& script) {
    return with_context([](SSL_CTX* context) { SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF); }, script);
}

// A server that reads the message, answers and reads on to the end.
Script answering(const std::string& answer) {
    return [answer](Peer& p) {
        if (!server_handshake(p)) return;
        read_message(p);
        send_message(p, answer);
        read_to_end(p.ssl, "after");
    };
}

// Sends the message, reads the reply and says how many session tickets came with them.
const Script kMessageCountingTickets = [](Peer& p) {
    sending(support::kMessage)(p);
    std::printf("session tickets: %d\n", tickets_received);
};

const std::map<std::string, Script> kClientScripts = {
    {"message-then-reply", sending(support::kMessage)},
    {"message-then-reply-counting-tickets", kMessageCountingTickets},
    {"tls12-message-then-reply-counting-tickets", over_tls12(kMessageCountingTickets)},
    {"quiet-message-then-reply", quietly(sending(support::kMessage))},
    {"close-at-once", kCloseAtOnce},
    {"garbage", sending_raw(kGarbage)},
    {"http-request", sending_raw("GET / HTTP/1.1\r\nHost: " + support::kEndpointText + "\r\n\r\n")},
    {"truncated-record-header",
     [](Peer& p) {
         send_all(p.fd, "\x16\x03\x01");
         shutdown(p.fd, SHUT_WR);
         drain_raw(p.fd);
     }},
    {"record-of-16641-bytes", sending_raw(record_of_16641_bytes(SSL3_RT_HANDSHAKE, '\x01'))},
    {"record-of-16641-bytes-then-more", sending_raw(record_of_16641_bytes(SSL3_RT_HANDSHAKE, '\x01') + kShortRecord)},
    {"record-header-claiming-65535-bytes", sending_raw("\x16\x03\x01\xff\xff")},
    {"ssl2-client-hello", sending_raw(ssl2_client_hello())},
    {"tls10-only-hello",
     [](Peer& p) {
         SSL_CTX_set_security_level(p.context, 0);
         SSL_CTX_set_min_proto_version(p.context, TLS1_VERSION);
         SSL_CTX_set_max_proto_version(p.context, TLS1_VERSION);
         client_handshake(p);
     }},
    {"handshake-then-end-of-stream", [](Peer& p) { client_handshake(p); }},
    // Over TLS 1.2 the server's Finished comes last, so the handshake ends here only once belcade has read all that was
    // sent: a reset, which on Windows drops what is still unread, takes no part of the handshake with it.
    {"tls12-handshake-then-reset", over_tls12([](Peer& p) {
         if (!client_handshake(p)) return;
         reset(p);
     })},
    {"handshake-then-close-alert", kCloseAlertThenRead},
    {"tls12-handshake-then-close-alert", over_tls12(kCloseAlertThenRead)},
    {"handshake-then-close-alert-and-close",
     [](Peer& p) {
         if (!client_handshake(p)) return;
         SSL_shutdown(p.ssl);
     }},
    // The sending side closed before anything can come back: the other side has the alert behind the message.
    {"message-and-close-alert-at-once",
     [](Peer& p) {
         if (!client_handshake(p)) return;
         send_at_once(p, "", {support::kMessage}, true);
         read_to_end(p.ssl, "reply");
     }},
    {"message-with-zero-byte", sending(bytes("Hello\0World!"))},
    {"forged-report-line", sending(kForgedReportLine)},
    {"every-byte", sending(support::every_byte())},
    {"connect-then-wait", kSilent},
    // A record that never completes: its header, then a byte of its body at a time while the other side takes them.
    {"trickled-hello",
     [](const Peer& p) {
         send_all(p.fd, bytes("\x16\x03\x01\x00\xc8"));
         for (int sent = 0; sent < kTrickledBytes && send(p.fd, "\x01", 1, 0) == 1; ++sent)
             usleep(kTrickleMicroseconds);
         drain_raw(p.fd);
     }},
    {"handshake-then-wait",
     [](Peer& p) {
         if (client_handshake(p)) read_to_end(p.ssl, "reply");
     }},
    {"message-of-5000-bytes", sending(std::string(4095, 'a') + std::string(905, 'b'))},
    {"message-of-5000-bytes-in-two-records",
     [](Peer& p) {
         if (!client_handshake(p)) return;
         send_at_once(p, "", {std::string(4095, 'a'), std::string(905, 'b')});
         read_to_end(p.ssl, "reply");
     }},
    {"handshake-then-record-of-16641-bytes-then-message",
     [](Peer& p) {
         if (!client_handshake(p)) return;
         send_at_once(p, record_of_16641_bytes(SSL3_RT_APPLICATION_DATA, '\x03'), {support::kMessage});
         read_to_end(p.ssl, "reply");
     }},
    {"ccs-after-finished",
     [](Peer& p) {
         if (!client_handshake(p)) return;
         send_at_once(p, kChangeCipherSpec, {support::kMessage});
         read_to_end(p.ssl, "reply");
     }},
    {"key-update-of-invalid-type",
     [](Peer& p) {
         keep_traffic_secret(p);
         if (!client_handshake(p)) return;
         // Nothing has gone out under the application traffic secret yet: these records take sequence numbers 0 and 1.
         Tls13RecordWriter records(client_traffic_secret);
         const std::string key_update = records.seal(SSL3_RT_HANDSHAKE, kKeyUpdateOfInvalidType);
         send_all(p.fd, key_update + records.seal(SSL3_RT_APPLICATION_DATA, support::kMessage));
         read_to_end(p.ssl, "reply");
     }},
};

const std::map<std::string, Script> kServerScripts = {
    {"garbage", sending_raw(kGarbage)},
    {"record-of-16641-bytes-then-more", sending_raw(record_of_16641_bytes(SSL3_RT_HANDSHAKE, '\x01') + kShortRecord)},
    {"handshake-then-record-of-16641-bytes-then-answer",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         send_at_once(p, record_of_16641_bytes(SSL3_RT_APPLICATION_DATA, '\x03'), {support::kReply});
         read_to_end(p.ssl, "message");
     }},
    {"close-at-once", kCloseAtOnce},
    {"accept-then-wait", kSilent},
    {"handshake-then-reset",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         pollfd message{p.fd, POLLIN, 0};
         poll(&message, 1, kPatienceSeconds * 1000);
         reset(p);
     }},
    {"handshake-then-end-of-stream",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         shutdown(p.fd, SHUT_WR);
         read_to_end(p.ssl, "message");
     }},
    {"read-then-end-of-stream",
     [](Peer& p) {
         if (server_handshake(p)) read_message(p);
     }},
    {"read-then-close-alert",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         read_message(p);
         SSL_shutdown(p.ssl);
         read_to_end(p.ssl, "after");
     }},
    {"answer-with-zero-byte", answering(bytes("I hear\0you."))},
    {"answer-forged-report-line", answering(kForgedReportLine)},
    {"answer-every-byte", answering(support::every_byte())},
    {"read-then-wait",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         read_message(p);
         read_to_end(p.ssl, "after");
     }},
    {"answer-of-6000-bytes", answering(std::string(4095, 'x') + std::string(1905, 'y'))},
    {"answer-then-reset",
     [](Peer& p) {
         if (!server_handshake(p)) return;
         read_message(p);
         send_message(p, support::kReply);
         reset(p);
     }},
};

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc >= 3 ? argv[1] : "";
    const bool server = role == "server" && argc == 4;
    if (!server && !(role == "client" && (argc == 3 || argc == 4))) {
        std::fprintf(stderr,
                     "usage: scripted_peer client SCRIPT [TRUST_ANCHOR] | "
                     "scripted_peer server SCRIPT CREDENTIAL_FILE\n");
        return 1;
    }
    const auto& scripts = server ? kServerScripts : kClientScripts;
    const auto script = scripts.find(argv[2]);
    if (script == scripts.end()) {
        std::fprintf(stderr, "scripted_peer: no %s script %s\n", role.c_str(), argv[2]);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The library answers a broken session with an alert, which may meet a connection the program has already reset.
    std::signal(SIGPIPE, SIG_IGN);

    Peer peer;
    peer.context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (peer.context == nullptr) fail("SSL_CTX_new");
    if (server && (SSL_CTX_use_certificate_chain_file(peer.context, argv[3]) != 1 ||
                   SSL_CTX_use_PrivateKey_file(peer.context, argv[3], SSL_FILETYPE_PEM) != 1)) {
        fail("credentials");
    }
    if (!server && argc == 4) {
        if (SSL_CTX_load_verify_locations(peer.context, argv[3], nullptr) != 1) fail("trust anchor");
        SSL_CTX_set_verify(peer.context, SSL_VERIFY_PEER, nullptr);
    }
    peer.fd = server ? accept_one_client() : connect_to_server();
    script->second(peer);
    if (peer.fd >= 0) close(peer.fd);
    SSL_free(peer.ssl);
    SSL_CTX_free(peer.context);
    return 0;
}
