#pragma once
// Protects TLS 1.3 records under a traffic secret of the suite our pair negotiates (AES-256-GCM, HKDF over SHA-384), so
// that a peer can put on the wire records the library would never make (an invalid KeyUpdate, say) that the other side
// still decrypts and acts on.

#include "shared_with_peers.h"

#include <cstdint>
#include <string>

class Tls13RecordWriter {
public:
    // The one suite whose records it protects: a session held to it is the session our pair has anyway.
    static constexpr const char* kCipherSuite = support::kTls13Cipher;

    // Derives the record key and nonce from the traffic secret; exits with a report when the library cannot.
    explicit Tls13RecordWriter(const std::string& traffic_secret);

    // The protected record of the given inner content type, at the next sequence number under the secret; exits with a
    // report when the library cannot seal it.
    std::string seal(std::uint8_t content_type, const std::string& content);

private:
    std::string key_;
    std::string iv_;
    std::uint64_t sequence_ = 0;
};
