// ostrum: makes one verified TLS connection to belcade on port 1111 or the one given, reports it, sends one message and
// prints the answer.

#include "arguments.h"
#include "checks.h"
#include "exchange.h"
#include "library_search.h"
#include "report.h"
#include "run_record.h"
#include "socket_layer.h"
#include "standard_streams.h"
#include "time_limit.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>

namespace {

// Passes a created socket; otherwise writes the socket layer's error code alone to standard output and exits with it.
SOCKET require_socket_created(SOCKET created) {
    if (created == INVALID_SOCKET) {
        const int code = WSAGetLastError();
        print_report("%d\n", code);
        fail_step("socket", code);
    }
    return created;
}

}  // namespace

int main(int argc, char** argv) {
    hold_standard_streams();
    require_safe_library_search();
    const Options options = handle_arguments(argc, argv, Program::ostrum);
    require_tls_library(kExitClientContext);
    SSL_CTX* context = require_present(SSL_CTX_new(TLS_client_method()), "SSL_CTX_new");
    watch_hello_retry(context);
    // The server is believed only with a certificate from our trust anchor that names 127.0.0.1.
    const char* const load_anchor = "SSL_CTX_load_verify_locations";
    require_regular_if_exists(options.credential_path, load_anchor, kExitTrustAnchor);
    require_library_success(SSL_CTX_load_verify_locations(context, options.credential_path, nullptr), load_anchor,
                            kExitTrustAnchor);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    require_library_success(X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(context), kServerAddress),
                            "X509_VERIFY_PARAM_set1_ip_asc", kExitClientContext);

    require_socket_layer();
    require_library_success(RAND_status(), "RAND_status", kExitSeed);

    const SOCKET connection = require_socket_created(socket(AF_INET, SOCK_STREAM, 0));
    // The message leaves when it is written, not once the server has acknowledged the handshake's last flight.
    require_socket(send_without_delay(connection), "setsockopt");
    const sockaddr_in server_address = exchange_endpoint(inet_addr(kServerAddress), options.port);
    require_socket(connect_within(connection, server_address, options.limit), "connect");

    SSL* session = require_present(SSL_new(context), "SSL_new");
    require_library_success(SSL_set_fd(session, static_cast<int>(connection)), "SSL_set_fd", kExitSession);
    require_tls_within(options.limit, session, "SSL_connect", [session] { return SSL_connect(session); });
    report_session(session);

    X509* server_certificate = require_present(SSL_get1_peer_certificate(session), "SSL_get1_peer_certificate");
    print_report("%s", kServerCertificateHeading);
    report_peer_certificate(server_certificate);

    require_tls_within(options.limit, session, "SSL_write", [session] {
        return SSL_write(session, kClientMessage, static_cast<int>(std::strlen(kClientMessage)));
    });
    char buffer[kReceiveBufferSize];
    print_received(buffer, require_tls_read_within(options.limit, session, [session, &buffer] {
                       return SSL_read(session, buffer, kReadLimit);
                   }));

    SSL_shutdown(session);
    closesocket(connection);
    SSL_free(session);
    SSL_CTX_free(context);
    WSACleanup();
    print_report("%s", kClosingLine);
    finish_run(0);
}
