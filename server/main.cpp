// belcade: accepts one TLS connection on port 1111 or the one given, reports it, prints the message it reads and
// answers it.

#include "arguments.h"
#include "checks.h"
#include "connection_report.h"
#include "exchange.h"
#include "library_search.h"
#include "pass_phrase.h"
#include "report.h"
#include "run_record.h"
#include "socket_layer.h"
#include "standard_streams.h"
#include "time_limit.h"

#include <openssl/ssl.h>

#include <cstring>

namespace {

// False once a peer below TLS 1.3 has sent its close alert, after which it must be sent nothing more (RFC 5246 7.2.1);
// over TLS 1.3 a close alert ends only the peer's own direction (RFC 8446 6.1).
bool reply_allowed(const SSL* session) {
    return SSL_version(session) >= TLS1_3_VERSION || (SSL_get_shutdown(session) & SSL_RECEIVED_SHUTDOWN) == 0;
}

// With a trust anchor for clients, the handshake requires a client certificate that the library verifies against it;
// without one, it asks for none.
void require_verified_clients(SSL_CTX* context, const char* anchor_path) {
    if (anchor_path[0] == '\0') {
        return;
    }
    require_trust_anchor(context, anchor_path);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    hold_standard_streams();
    require_safe_library_search();
    const Options options = handle_arguments(argc, argv, Program::belcade);
    require_socket_layer();
    require_tls_library(kExitServerContext);

    SSL_CTX* context = require_present(SSL_CTX_new(TLS_server_method()), "SSL_CTX_new", kExitServerContext);
    // One connection, and a ticket key that ends with the process: no session ticket, of TLS 1.3 or of TLS 1.2, could
    // ever be used.
    require_library_success(SSL_CTX_set_num_tickets(context, 0), "SSL_CTX_set_num_tickets", kExitServerContext);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    watch_hello_retry(context);
    const char* credential_path = options.credential_path;
    const char* const load_chain = "SSL_CTX_use_certificate_chain_file";
    require_regular_if_exists(credential_path, load_chain, kExitCertificate);
    require_library_success(SSL_CTX_use_certificate_chain_file(context, credential_path), load_chain, kExitCertificate);
    const char* const load_key = "SSL_CTX_use_PrivateKey_file";
    require_regular_if_exists(credential_path, load_key, kExitPrivateKey);
    limit_pass_phrase_prompt(context, options.limit);
    require_library_success(SSL_CTX_use_PrivateKey_file(context, credential_path, SSL_FILETYPE_PEM), load_key,
                            kExitPrivateKey);
    require_matching_key(SSL_CTX_check_private_key(context));
    require_verified_clients(context, options.client_file_path);

    const Endpoint& server_address = options.endpoint;
    const SOCKET listener = require_socket(socket(server_address.address.ss_family, SOCK_STREAM, 0), "socket");
    require_socket(allow_quick_rebind(listener), "setsockopt");
    require_socket(listen_on_family_alone(listener, server_address), "setsockopt");
    require_socket(bind(listener, socket_address(server_address), server_address.length), "bind");
    require_socket(listen(listener, kListenBacklog), "listen");
    report_listening(listener, options.ready);

    Endpoint peer_address;
    const SOCKET connection = require_socket(accept_within(listener, peer_address, options.limit), "accept");
    closesocket(listener);
    print_report("%s", connection_line(peer_address).text);
    limit_waits(connection, options.limit);

    SSL* session = require_present(SSL_new(context), "SSL_new");
    require_library_success(SSL_set_fd(session, static_cast<int>(connection)), "SSL_set_fd", kExitSession);
    require_tls_within(options.limit, session, "SSL_accept", [session] { return SSL_accept(session); });
    report_session(session);

    X509* client_certificate = SSL_get1_peer_certificate(session);
    if (client_certificate != nullptr) {
        print_report("%s", kClientCertificateHeading);
        report_peer_certificate(client_certificate);
    } else {
        print_report("%s", kNoClientCertificateLine);
    }

    char buffer[kReceiveBufferSize];
    print_received(buffer, require_tls_read_within(options.limit, session, [session, &buffer] {
                       return SSL_read(session, buffer, kReadLimit);
                   }));
    if (reply_allowed(session)) {
        require_tls_within(options.limit, session, "SSL_write", [session] {
            return SSL_write(session, kServerReply, static_cast<int>(std::strlen(kServerReply)));
        });
    }

    // The connection ends without a close alert: no SSL_shutdown before the socket goes. Shutting the sending side
    // first puts the reply on the wire even when unread input turns the close into a reset, which drops anything still
    // queued.
    shutdown(connection, SD_SEND);
    closesocket(connection);
    SSL_free(session);
    SSL_CTX_free(context);
    finish_run(0);
}
