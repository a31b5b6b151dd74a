/*
 * Turns a TLS 1.3 traffic secret into encrypted records ready to send. The constructor expands the
 * secret into a key and an IV; each seal call mixes the IV with a running sequence number,
 * encrypts the content and returns header, ciphertext and tag as one string. Records must be sent
 * in the order they were sealed, because the receiver counts them too. No method resets the count
 * or changes the key, so a new traffic secret needs a new writer.
 */
#include "tls13_record.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kIvLength = 12;
constexpr std::size_t kTagLength = 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scripted_peer: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// HKDF-Expand-Label of RFC 8446 7.1 with an empty context, over SHA-384.
std::string expand_label(const std::string& secret, const std::string& label, std::size_t length) {
    const std::string full_label = "tls13 " + label;
    // For the label "key" and length 32, info is 00 20, then 09, then "tls13 key", then 00 for the
    // empty context.
    std::string info{static_cast<char>(length >> 8), static_cast<char>(length & 0xff),
                     static_cast<char>(full_label.size())};
    info += full_label;
    info += '\0';

    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* derivation = hkdf == nullptr ? nullptr : EVP_KDF_CTX_new(hkdf);
    // The traffic secret is already a pseudorandom key; an extract step would derive different
    // keys from the peer's.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA384";
    std::string key = secret;
    // These entries point at the locals above, which must stay alive until the derivation has run.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string derived(length, '\0');
    // A failed fetch leaves derivation null too, so one test covers both.
    if (derivation == nullptr || EVP_KDF_derive(derivation, bytes_of(derived), length, params) != 1) {
        fail("HKDF-Expand-Label");
    }
    EVP_KDF_CTX_free(derivation);
    EVP_KDF_free(hkdf);
    return derived;
}

}  // namespace

Tls13RecordWriter::Tls13RecordWriter(const std::string& traffic_secret)
    : key_(expand_label(traffic_secret, "key", kKeyLength)), iv_(expand_label(traffic_secret, "iv", kIvLength)) {}

std::string Tls13RecordWriter::seal(std::uint8_t content_type, const std::string& content) {
    // RFC 8446 5.3: the nonce is the IV with the sequence number, left-padded to its length, XORed in.
    std::string nonce = iv_;
    // Sequence number 258 (0x0102) changes the last byte by 02 and the one before by 01; the first
    // four keep the IV.
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[kIvLength - 1 - i] = static_cast<char>(nonce[kIvLength - 1 - i] ^ ((sequence_ >> (8 * i)) & 0xff));
    }
    // A nonce must not repeat under one GCM key.
    ++sequence_;

    const std::string inner = content + static_cast<char>(content_type);
    // Five content bytes give 6 + 16 = 22, so the header ends in 00 16.
    const std::size_t length = inner.size() + kTagLength;
    // The outer header is application data of TLS 1.2 in every protected record, and it is the additional data.
    const std::string header{'\x17', '\x03', '\x03', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    std::string sealed(inner.size(), '\0');
    std::string tag(kTagLength, '\0');
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0;
    int finished = 0;
    // The header goes in with no output buffer, which makes it authenticated but not encrypted; it
    // must precede the plaintext, and the tag exists only after the final call.
    if (cipher == nullptr ||
        EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, bytes_of(key_), bytes_of(nonce)) != 1 ||
        EVP_EncryptUpdate(cipher, nullptr, &written, bytes_of(header), static_cast<int>(header.size())) != 1 ||
        EVP_EncryptUpdate(cipher, bytes_of(sealed), &written, bytes_of(inner), static_cast<int>(inner.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher, bytes_of(sealed) + written, &finished) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), tag.data()) != 1) {
        fail("AES-256-GCM");
    }
    EVP_CIPHER_CTX_free(cipher);
    return header + sealed + tag;
}
