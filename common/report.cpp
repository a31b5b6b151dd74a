#include "report.h"

#include "checks.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>

void print_cipher_line(const SSL* ssl) {
    std::printf("SSL connection using %s\n", SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
}

namespace {

void print_name_line(const char* format, const X509_NAME* name) {
    char* text = require_present(X509_NAME_oneline(name, nullptr, 0));
    std::printf(format, text);
    OPENSSL_free(text);
}

}  // namespace

void report_peer_certificate(X509* certificate) {
    print_name_line("\t subject: %s\n", X509_get_subject_name(certificate));
    print_name_line("\t issuer: %s\n", X509_get_issuer_name(certificate));
    X509_free(certificate);
}

void print_received(char (&buffer)[kReceiveBufferSize], int count) {
    buffer[std::clamp(count, 0, kReadLimit)] = '\0';
    std::printf("Got %d chars:'%s'\n", count, buffer);
}
