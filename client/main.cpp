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

// The server is believed only with a certificate that names the server name, when one is given, as a DNS name, or
// else the address it is reached at as an IP address.
void require_server_named(SSL_CTX* context, const Options& options) {
    X509_VERIFY_PARAM* wanted = SSL_CTX_get0_param(context);
    if (options.server_name != nullptr) {
        require_library_success(X509_VERIFY_PARAM_set1_host(wanted, options.server_name, 0),
                                "X509_VERIFY_PARAM_set1_host", kExitClientContext);
    } else {
        require_library_success(X509_VERIFY_PARAM_set1_ip_asc(wanted, options.address), "X509_VERIFY_PARAM_set1_ip_asc",
                                kExitClientContext);
    }
}

// With a client credential file, the certificate chain at its start and the key after it are presented to a server
// that asks for a certificate; without one, nothing is.
void require_client_credential(SSL_CTX* context, const char* path) {
    if (path[0] == '\0') {
        return;
    }
    const char* const load_chain = "SSL_CTX_use_certificate_chain_file";
    require_regular_file(path, load_chain, kExitClientCertificate);
    require_credential_part(SSL_CTX_use_certificate_chain_file(context, path), load_chain, path,
                            kNoClientCertificateReason, kExitClientCertificate);
    require_credential_part(SSL_CTX_use_PrivateKey_file(context, path, SSL_FILETYPE_PEM), "SSL_CTX_use_PrivateKey_file",
                            path, kNoClientKeyReason, kExitClientKey);
    require_matching_client_key(SSL_CTX_check_private_key(context), path);
}

// A server name, when one is given, is sent in the server-name extension; an address is never sent as one.
void require_server_name_sent(SSL* session, const char* server_name) {
    if (server_name != nullptr) {
        require_library_success(static_cast<int>(SSL_set_tlsext_host_name(session, server_name)),
                                "SSL_set_tlsext_host_name", kExitSession);
        run_record().server_name = server_name;
    }
}

// Writes the message. A server that refuses the client's certificate once ostrum's side of the handshake has ended (as
// over TLS 1.3) sends its alert and then resets the connection: a write that meets the reset reads what came before
// it, so that the library queues the alert for the check to report, the write's own error kept for it otherwise.
int write_message(SSL* session) {
    const int written = SSL_write(session, kClientMessage, static_cast<int>(std::strlen(kClientMessage)));
    const int socket_error = WSAGetLastError();
    if (written <= 0 && SSL_get_error(session, written) == SSL_ERROR_SYSCALL && connection_lost(socket_error)) {
        char unread[kReceiveBufferSize];
        SSL_read(session, unread, kReadLimit);
        set_socket_error(socket_error);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    hold_standard_streams();
    require_safe_library_search();
    const Options options = handle_arguments(argc, argv, Program::ostrum);
    require_tls_library(kExitClientContext);
    SSL_CTX* context = require_present(SSL_CTX_new(TLS_client_method()), "SSL_CTX_new");
    watch_hello_retry(context);
    // The server is believed only with a certificate from our trust anchor.
    require_trust_anchor(context, options.credential_path);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    require_server_named(context, options);
    require_client_credential(context, options.client_file_path);

    require_socket_layer();
    require_library_success(RAND_status(), "RAND_status", kExitSeed);

    const Endpoint& server_address = options.endpoint;
    const SOCKET connection = require_socket_created(socket(server_address.address.ss_family, SOCK_STREAM, 0));
    // The message leaves when it is written, not once the server has acknowledged the handshake's last flight.
    require_socket(send_without_delay(connection), "setsockopt");
    require_socket(connect_within(connection, server_address, options.limit), "connect");

    SSL* session = require_present(SSL_new(context), "SSL_new");
    require_library_success(SSL_set_fd(session, static_cast<int>(connection)), "SSL_set_fd", kExitSession);
    require_server_name_sent(session, options.server_name);
    require_tls_within(options.limit, session, "SSL_connect", [session] { return SSL_connect(session); });
    report_session(session);

    X509* server_certificate = require_present(SSL_get1_peer_certificate(session), "SSL_get1_peer_certificate");
    print_report("%s", kServerCertificateHeading);
    report_peer_certificate(server_certificate);

    require_tls_within(options.limit, session, "SSL_write", [session] { return write_message(session); });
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
