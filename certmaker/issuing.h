#pragma once
// The test PKI's keys and certificates, made in memory and encoded as PEM. Every check here ends the process with
// status 1 after printing the library's lines, or a line naming the call when it queued none.

#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

// A signer: the CA's certificate and its key.
struct Issuer {
    X509* certificate;
    EVP_PKEY* key;
};

// Returns a new P-256 or RSA-3072 key.
EVP_PKEY* require_new_key(KeyKind kind);

// Returns the CA's self-signed certificate for the key: CA:TRUE (critical), keyCertSign and cRLSign (critical), its
// key identifiers, valid from now for the days given.
X509* require_ca_certificate(EVP_PKEY* key, unsigned long days);

// Returns the server's certificate for the key, signed by the issuer: serverAuth, and the names 127.0.0.1, ::1,
// localhost and those given, valid from now for the days given.
X509* require_server_certificate(EVP_PKEY* key, const Issuer& issuer, unsigned long days, const ServerNames& names);

// Returns the client's certificate for the key, signed by the issuer: clientAuth, valid from now for the days given.
X509* require_client_certificate(EVP_PKEY* key, const Issuer& issuer, unsigned long days);

// The certificate in PEM, and the key in unencrypted PKCS #8 PEM.
std::string require_pem(X509* certificate);
std::string require_pem(EVP_PKEY* key);
