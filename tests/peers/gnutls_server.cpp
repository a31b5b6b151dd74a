// A one-connection TLS server on GnuTLS, a stack that shares no code with OpenSSL: it serves a PEM credential file
// (certificate and key in one file), reads one record, answers it with one record, and reports what the client sent
// and how the client ended the session.
// Usage: gnutls_server CREDENTIAL_FILE PORT PRIORITY REPLY

#include "exchange_facts.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, int code) {
    std::fprintf(stderr, "gnutls_server: %s: %s\n", what, code < 0 ? gnutls_strerror(code) : std::strerror(code));
    std::exit(1);
}

void require_tls(int result, const char* what) {
    if (result < 0) fail(what, result);
}

int accept_one(const char* port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    const sockaddr_in address = support::exchange_endpoint(static_cast<uint16_t>(std::atoi(port)));
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        fail("listen", errno);
    }
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) fail("accept", errno);
    close(listener);
    return connection;
}

// Handshake, record and alert calls may be interrupted and must then be repeated.
template <typename Call>
auto retried(Call call) {
    auto result = call();
    while (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED) result = call();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: gnutls_server CREDENTIAL_FILE PORT PRIORITY REPLY\n", stderr);
        return 2;
    }
    gnutls_certificate_credentials_t credentials;
    require_tls(gnutls_certificate_allocate_credentials(&credentials), "credentials");
    require_tls(gnutls_certificate_set_x509_key_file(credentials, argv[1], argv[1], GNUTLS_X509_FMT_PEM), argv[1]);

    gnutls_session_t session;
    require_tls(gnutls_init(&session, GNUTLS_SERVER), "session");
    require_tls(gnutls_priority_set_direct(session, argv[3], nullptr), "priority");
    require_tls(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), "credentials");

    const int connection = accept_one(argv[2]);
    gnutls_transport_set_int(session, connection);
    require_tls(retried([&] { return gnutls_handshake(session); }), "handshake");

    char buffer[4096] = {};
    const ssize_t received = retried([&] { return gnutls_record_recv(session, buffer, sizeof buffer); });
    require_tls(static_cast<int>(received), "receive");
    std::printf("received: %zd bytes '%.*s'\n", received, static_cast<int>(received), buffer);
    require_tls(static_cast<int>(retried([&] { return gnutls_record_send(session, argv[4], std::strlen(argv[4])); })),
                "send");

    // Whatever the client still sends is counted; the end tells whether it closed the session with a close alert.
    ssize_t more = 0;
    ssize_t result;
    while ((result = retried([&] { return gnutls_record_recv(session, buffer, sizeof buffer); })) > 0) more += result;
    std::printf("after reply: %zd bytes\n", more);
    if (result == 0) {
        std::puts("end: close alert");
    } else if (result == GNUTLS_E_PREMATURE_TERMINATION) {
        std::puts("end: end of stream without close alert");
    } else {
        std::printf("end: %s\n", gnutls_strerror(static_cast<int>(result)));
    }

    close(connection);
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
    return 0;
}
