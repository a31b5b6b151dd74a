#pragma once
// The report lines both programs print about their session.

#include "exchange.h"

#include <openssl/ssl.h>

// Prints "SSL connection using <cipher>" for the session's current cipher ("(NONE)" without one).
void print_cipher_line(const SSL* ssl);

// Prints the certificate's subject and issuer lines and releases the certificate; exits with status 1 if a name renders to nothing.
void report_peer_certificate(X509* certificate);

// Terminates the received bytes inside the buffer and prints "Got <count> chars:'<text>'".
void print_received(char (&buffer)[kReceiveBufferSize], int count);
