#include "checks.h"

#include "socket_layer.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void report_library_errors() { ERR_print_errors_fp(stderr); }

void report_socket_error(const char* call) { std::perror(call); }

void require_library_success(int result, int status) {
    if (result <= 0) {
        report_library_errors();
        std::exit(status);
    }
}

namespace {

// A reset or an end of stream at the socket queues no library error, so the call and the reason are named instead.
[[noreturn]] void fail_tls(const SSL* ssl, int result, const char* call) {
    const int socket_error = errno;
    const int tls_error = SSL_get_error(ssl, result);
    if (ERR_peek_error() != 0) {
        report_library_errors();
    } else if (tls_error == SSL_ERROR_SYSCALL && socket_error != 0) {
        std::fprintf(stderr, "%s: %s\n", call, std::strerror(socket_error));
    } else if (tls_error == SSL_ERROR_SYSCALL) {
        std::fprintf(stderr, "%s: the peer closed the connection without a close alert\n", call);
    } else if (tls_error == SSL_ERROR_ZERO_RETURN) {
        std::fprintf(stderr, "%s: the peer closed the session\n", call);
    } else {
        std::fprintf(stderr, "%s: failed with TLS error %d\n", call, tls_error);
    }
    // The alert the library has just written may still wait in the socket behind unacknowledged data, and the close at
    // exit turns into a reset that drops it when the peer's input is unread; shutting the sending side sends it first.
    shutdown(static_cast<SOCKET>(SSL_get_fd(ssl)), SD_SEND);
    std::exit(kExitTls);
}

}  // namespace

void require_tls(const SSL* ssl, int result, const char* call) {
    if (result <= 0) {
        fail_tls(ssl, result, call);
    }
}

int require_tls_read(const SSL* ssl, int result) {
    if (result < 0 || (result == 0 && SSL_get_error(ssl, result) != SSL_ERROR_ZERO_RETURN)) {
        fail_tls(ssl, result, "SSL_read");
    }
    return result;
}
