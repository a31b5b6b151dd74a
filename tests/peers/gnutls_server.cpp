// A one-connection TLS server on GnuTLS, a stack that shares no code with OpenSSL: it serves a PEM credential file
// (certificate and key in one file) on 127.0.0.1 or the address given, reads one record, answers it with one record,
// and reports the server name the client sent, the client's certificate (which it requires and verifies against
// CLIENT_CA when one is given), what the client sent and how the client ended the session.
// Usage: gnutls_server CREDENTIAL_FILE PORT PRIORITY REPLY [ADDRESS [CLIENT_CA]]

#include "shared_with_peers.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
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

int accept_one(const char* port, const char* address_text) {
    sockaddr_in ipv4 = support::exchange_endpoint(static_cast<uint16_t>(std::atoi(port)));
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = ipv4.sin_port;
    const bool over_ipv6 = inet_pton(AF_INET6, address_text, &ipv6.sin6_addr) == 1;
    if (!over_ipv6 && inet_pton(AF_INET, address_text, &ipv4.sin_addr) != 1) fail("address", EINVAL);
    const sockaddr* address =
        over_ipv6 ? reinterpret_cast<const sockaddr*>(&ipv6) : reinterpret_cast<const sockaddr*>(&ipv4);
    const socklen_t length = over_ipv6 ? sizeof ipv6 : sizeof ipv4;
    const int listener = socket(address->sa_family, SOCK_STREAM, 0);
    const int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, address, length) != 0 || listen(listener, 1) != 0) {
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
    if (argc < 5 || argc > 7) {
        std::fputs("usage: gnutls_server CREDENTIAL_FILE PORT PRIORITY REPLY [ADDRESS [CLIENT_CA]]\n", stderr);
        return 2;
    }
    const char* client_ca = argc == 7 ? argv[6] : nullptr;
    gnutls_certificate_credentials_t credentials;
    require_tls(gnutls_certificate_allocate_credentials(&credentials), "credentials");
    require_tls(gnutls_certificate_set_x509_key_file(credentials, argv[1], argv[1], GNUTLS_X509_FMT_PEM), argv[1]);
    if (client_ca != nullptr) {
        require_tls(gnutls_certificate_set_x509_trust_file(credentials, client_ca, GNUTLS_X509_FMT_PEM), client_ca);
    }

    gnutls_session_t session;
    require_tls(gnutls_init(&session, GNUTLS_SERVER), "session");
    require_tls(gnutls_priority_set_direct(session, argv[3], nullptr), "priority");
    require_tls(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), "credentials");
    if (client_ca != nullptr) {
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        gnutls_session_set_verify_cert(session, nullptr, 0);
    }

    const int connection = accept_one(argv[2], argc >= 6 ? argv[5] : kServerAddress);
    gnutls_transport_set_int(session, connection);
    require_tls(retried([&] { return gnutls_handshake(session); }), "handshake");

    char name[256] = {};
    std::size_t name_length = sizeof name - 1;
    unsigned name_type = 0;
    const bool named = gnutls_server_name_get(session, name, &name_length, &name_type, 0) == GNUTLS_E_SUCCESS;
    std::printf("server name: %s\n", named ? name : "none");
    if (client_ca != nullptr) {
        unsigned count = 0;
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
        gnutls_x509_crt_t certificate;
        gnutls_datum_t subject{};
        if (chain == nullptr || count == 0 || gnutls_x509_crt_init(&certificate) < 0 ||
            gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) < 0 ||
            gnutls_x509_crt_get_dn3(certificate, &subject, 0) < 0) {
            fail("client certificate", GNUTLS_E_NO_CERTIFICATE_FOUND);
        }
        std::printf("client certificate: %s\n", reinterpret_cast<const char*>(subject.data));
        gnutls_free(subject.data);
        gnutls_x509_crt_deinit(certificate);
    }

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
