/*
 * Prints what a run has learned as report lines, and passes the session and the received bytes to
 * the run's record, from which the JSON report is built. A failed flush does not end the run at
 * that point: send_report_line keeps the first reason, and report_written gives the verdict, so it
 * belongs after the last output. Text from the peer's message goes through shown_text before it is
 * printed.
 */
#include "report.h"

#include "checks.h"
#include "json_report.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The reason the first unwritten line failed, kept because later calls may change errno before the check reads it.
int report_error = 0;

// The stream's error mark stays set once a write has failed, so the test for 0 is what keeps a
// later errno from replacing the first reason.
void remember_report_error() {
    if (std::ferror(stdout) != 0 && report_error == 0) {
        report_error = errno;
    }
}

}  // namespace

// A flush per line rather than line buffering: the Windows C runtime takes line buffering for full buffering.
void send_report_line() {
    std::fflush(stdout);
    remember_report_error();
}

bool report_written() {
    // A last flush can succeed with nothing left to write although an earlier line was lost, so
    // the stream's error mark is checked as well.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    remember_report_error();
    // A stream open for reading alone refuses writes without naming a reason on some C runtimes.
    print_error("standard output: %s\n", std::strerror(report_error != 0 ? report_error : EBADF));
    return false;
}

void report_listening(SOCKET listener, bool ready) {
    if (!ready) {
        return;
    }
    // Large enough for an IPv4 or an IPv6 address. The port is read back from the socket because a
    // request for port 0 leaves the choice to the system.
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    require_socket(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), "getsockname");
    // The port is stored in network byte order: 1111 is the bytes 04 57, which a little-endian
    // machine would read as 22276 without ntohs.
    const auto port = static_cast<unsigned>(ntohs(bound.ss_family == AF_INET6
                                                      ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                      : reinterpret_cast<const sockaddr_in&>(bound).sin_port));
    if (report_lines_wanted()) {
        print_report(kReadyLine, port);
    } else {
        write_json_listening(port);
    }
}

void report_session(SSL* session) {
    record_session(session);
    print_report("SSL connection using %s\n", SSL_CIPHER_get_name(SSL_get_current_cipher(session)));
}

namespace {

void print_name_line(const char* label, const X509_NAME* name) {
    char* text = require_present(X509_NAME_oneline(name, nullptr, 0), "X509_NAME_oneline");
    print_report("\t %s: %s\n", label, text);
    OPENSSL_free(text);
}

bool control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

}  // namespace

// Takes over the caller's reference and frees it, so the certificate must not be used afterwards
// through that reference. The names point into the certificate, which is why the free comes last.
void report_peer_certificate(X509* certificate) {
    print_name_line("subject", X509_get_subject_name(certificate));
    print_name_line("issuer", X509_get_issuer_name(certificate));
    X509_free(certificate);
}

// A control byte grows to four characters, a line end becoming \x0a, so shown needs room for four
// times the length plus the terminating zero. Bytes from 0x80 up pass unchanged.
const char* shown_text(const char* bytes, std::size_t length, char* shown) {
    static const char kHexDigits[] = "0123456789abcdef";
    std::size_t at = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (control_byte(byte)) {
            shown[at++] = '\\';
            shown[at++] = 'x';
            shown[at++] = kHexDigits[byte >> 4];
            shown[at++] = kHexDigits[byte & 0xf];
        } else {
            shown[at++] = static_cast<char>(byte);
        }
    }
    shown[at] = '\0';
    return shown;
}

void print_received(char (&buffer)[kReceiveBufferSize], int count) {
    // Keeps the index for the terminating zero within 0 to 4095: a negative count gives 0. The
    // printed number is still the count as passed in.
    const int length = std::clamp(count, 0, kReadLimit);
    buffer[length] = '\0';
    record_received(buffer, length);
    char shown[shown_text_size(kReadLimit)];
    print_report("Got %d chars:'%s'\n", count, shown_text(buffer, static_cast<std::size_t>(length), shown));
}
