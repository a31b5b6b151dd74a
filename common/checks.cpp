#include "checks.h"

#include "report.h"
#include "socket_layer.h"

#include <openssl/err.h>
#include <openssl/sslerr.h>
#include <openssl/x509err.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace {

// The longest line that ERR_print_errors_cb hands over.
constexpr std::size_t kErrorLineSize = 4096;

// A line's data can hold a path given on the command line: its control bytes are shown, and only its own end ends it.
int write_error_line(const char* line, std::size_t length, void*) {
    const std::size_t text_length =
        std::min(length > 0 && line[length - 1] == '\n' ? length - 1 : length, kErrorLineSize);
    char shown[shown_text_size(kErrorLineSize)];
    return print_error("%s\n", shown_text(line, text_length, shown)) >= 0 ? 1 : 0;
}

}  // namespace

// The lines ERR_print_errors_fp would write, through the C stream: on Windows that function puts the stream in binary
// mode, which ends these lines and every later one without the CR of the runtime's text mode.
void report_library_errors() { ERR_print_errors_cb(write_error_line, nullptr); }

void report_library_failure(const char* call) {
    if (ERR_peek_error() != 0) {
        report_library_errors();
    } else {
        print_error(kSilentLibraryFailureReport, call);
    }
}

void report_socket_error(const char* call) { report_socket_layer_error(call, WSAGetLastError()); }

namespace {

// Relative paths are the ones that go wrong, and only the directory they were resolved from shows where they led.
// Either can hold any byte, and is shown as a Got line shows its text, so that neither can forge a line of its own.
void report_credential_path(const char* path, const char* reason) {
    char directory[kCredentialPathSize];
    char shown_path[shown_text_size(kCredentialPathSize)];
    char shown_directory[shown_text_size(kCredentialPathSize)];
    print_error("%s (from %s): %s\n", shown_text(path, std::strlen(path), shown_path),
                getcwd(directory, sizeof directory) != nullptr
                    ? shown_text(directory, std::strlen(directory), shown_directory)
                    : "a working directory without a name",
                reason);
}

}  // namespace

void require_regular_if_exists(const char* path, const char* call, int status) {
    struct stat facts;
    if (stat(path, &facts) != 0) {
        report_credential_path(path, std::strerror(errno));
    } else if (!S_ISREG(facts.st_mode)) {
        report_credential_path(path, "not a regular file");
        fail_step(call, status);
    }
}

void require_regular_file(const char* path, const char* call, int status) {
    struct stat facts;
    if (stat(path, &facts) != 0) {
        report_credential_path(path, std::strerror(errno));
        fail_step(call, status);
    }
    if (!S_ISREG(facts.st_mode)) {
        report_credential_path(path, "not a regular file");
        fail_step(call, status);
    }
}

void require_credential_part(int result, const char* call, const char* path, const char* reason, int status) {
    if (result <= 0) {
        report_credential_path(path, reason);
        report_library_failure(call);
        fail_step(call, status);
    }
}

void require_library_success(int result, const char* call, int status) {
    if (result <= 0) {
        report_library_failure(call);
        fail_step(call, status);
    }
}

void require_trust_anchor(SSL_CTX* context, const char* path) {
    const char* const load_anchor = "SSL_CTX_load_verify_locations";
    require_regular_if_exists(path, load_anchor, kExitTrustAnchor);
    require_library_success(SSL_CTX_load_verify_locations(context, path, nullptr), load_anchor, kExitTrustAnchor);
}

// A start-up that fails early has no error queue yet to say why, so the call is named instead.
void require_tls_library(int status) {
    // The library's clean-up at exit would only free memory that the end of the process releases anyway.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                         nullptr) == 1) {
        return;
    }
    if (ERR_peek_error() != 0) {
        report_library_errors();
    } else {
        print_error("%s", kLibraryStartFailedReport);
    }
    fail_step("OPENSSL_init_ssl", status);
}

namespace {

// The library's words for a key that is not the certificate's: another key of its type, a key of another type, or, the
// library keeping a certificate and key per key type, a key whose type has no certificate beside it.
bool key_mismatch(unsigned long error) {
    const int reason = ERR_GET_REASON(error);
    return (ERR_GET_LIB(error) == ERR_LIB_X509 &&
            (reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH)) ||
           (ERR_GET_LIB(error) == ERR_LIB_SSL && reason == SSL_R_NO_CERTIFICATE_ASSIGNED);
}

}  // namespace

// The check queues its verdict after everything else it did: a mismatch is the library's word only when it is the
// queue's oldest error as well as its newest. A comparison that failed (an allocation, say) also ends in a verdict of
// mismatch, queued after the error that says what went wrong.
void require_matching_key(int result) {
    if (result != 0) {
        return;
    }
    if (key_mismatch(ERR_peek_error()) && key_mismatch(ERR_peek_last_error())) {
        print_error("%s", kKeyMismatchReport);
    } else {
        report_library_failure("SSL_CTX_check_private_key");
    }
    fail_step("SSL_CTX_check_private_key", kExitKeyMismatch);
}

void require_matching_client_key(int result, const char* path) {
    if (result != 0) {
        return;
    }
    report_credential_path(path, kClientKeyMismatchReason);
    if (!key_mismatch(ERR_peek_error()) || !key_mismatch(ERR_peek_last_error())) {
        report_library_failure("SSL_CTX_check_private_key");
    }
    fail_step("SSL_CTX_check_private_key", kExitClientKeyMismatch);
}

namespace {

// A reset or an end of stream at the socket queues no library error, so the call and the reason are named instead.
[[noreturn]] void fail_tls(const SSL* ssl, int result, const char* call) {
    const int socket_error = WSAGetLastError();
    const int tls_error = SSL_get_error(ssl, result);
    record_handshake_end(ssl);
    if (ERR_peek_error() != 0) {
        report_library_errors();
    } else if (tls_error == SSL_ERROR_SYSCALL && socket_error != 0) {
        report_socket_layer_error(call, socket_error);
    } else if (tls_error == SSL_ERROR_SYSCALL) {
        print_error("%s: the peer closed the connection without a close alert\n", call);
    } else if (tls_error == SSL_ERROR_ZERO_RETURN) {
        print_error("%s: the peer closed the session\n", call);
    } else {
        print_error("%s: failed with TLS error %d\n", call, tls_error);
    }
    // The alert the library has just written may still wait in the socket behind unacknowledged data, and the close at
    // exit turns into a reset that drops it when the peer's input is unread; shutting the sending side sends it first.
    shutdown(static_cast<SOCKET>(SSL_get_fd(ssl)), SD_SEND);
    fail_step(call, kExitTls);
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
