#pragma once
// The report lines both programs print about their session, and the one place where they reach standard output.

#include "exchange.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdio>

// Sends the line just printed to standard output on at once; a line that cannot be written is remembered for
// require_report_written.
void send_report_line();

// Prints one report line to standard output and sends it on at once, so that a stalled or killed run leaves every line
// printed so far.
template <typename... Values>
void print_report(const char* format, Values... values) {
    std::printf(format, values...);
    send_report_line();
}

// Output check: passes when every report line has reached standard output; otherwise writes "standard output: <the
// reason>" to standard error and exits with status 74.
void require_report_written();

// Prints "SSL connection using <cipher>" for the session's current cipher ("(NONE)" without one).
void print_cipher_line(const SSL* ssl);

// Prints the certificate's subject and issuer lines and releases the certificate; exits with status 1 if a name renders
// to nothing.
void report_peer_certificate(X509* certificate);

// The room that shown_text needs for the given number of bytes: each control byte takes four characters, \xNN.
constexpr std::size_t shown_text_size(std::size_t length) { return 4 * length + 1; }

// Writes the bytes into shown as text a reader can trust: each control byte (below 0x20, and 0x7f) as \xNN in
// lower-case hex, every other byte as it came, then a terminating zero; shown holds shown_text_size(length). Returns
// shown.
const char* shown_text(const char* bytes, std::size_t length, char* shown);

// Ends the received bytes with a terminating zero inside the buffer and prints "Got <count> chars:'<text>'" of the
// count bytes, not up to the first zero, so that a zero byte among them is shown like any control byte (shown_text).
void print_received(char (&buffer)[kReceiveBufferSize], int count);
