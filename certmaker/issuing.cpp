/*
 * Makes the keys and X.509 certificates of a test PKI, a self-signed CA with server and client
 * leaves, and turns them into PEM text. Each certificate takes the same path: start_certificate
 * fills in version, serial, subject, validity and key, then the extensions go in, and sign comes
 * last because the signature covers everything before it. Library results pass through
 * require_call or require_object under one exit code, so the steps after them count on success.
 * Keys and certificates are returned as raw pointers that the caller must free.
 */
#include "issuing.h"

#include "checks.h"
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <ctime>
#include <initializer_list>

namespace {

// Not every result passed here is a plain 0 or 1: X509_sign returns the signature's size and
// sk_GENERAL_NAME_push the new number of entries.
void require_call(int result, const char* call) { require_library_success(result, call, kExitPkiLibrary); }

// Hands the pointer back so that a call can be wrapped in place. It says nothing about ownership:
// X509_time_adj_ex, for one, returns a field that still belongs to the certificate.
template <typename T>
T* require_object(T* object, const char* call) {
    return require_present(object, call, kExitPkiLibrary);
}

// A zero serial is not positive, so a draw of zero bits alone is drawn again.
void set_random_serial(X509* certificate) {
    unsigned char octets[kSerialOctets];
    BIGNUM* serial = nullptr;
    do {
        require_call(RAND_bytes(octets, sizeof octets), "RAND_bytes");
        // Clears the top bit, so 0xff becomes 0x7f. DER would otherwise put a zero octet in front
        // to keep the number positive, and the serial would grow past kSerialOctets.
        octets[0] &= 0x7fU;
        // Frees the zero drawn in the pass before; on the first pass the pointer is null, which
        // BN_free accepts.
        BN_free(serial);
        serial = require_object(BN_bin2bn(octets, sizeof octets, nullptr), "BN_bin2bn");
    } while (BN_is_zero(serial));
    // Writes into the certificate's own serial field, so only the BIGNUM is left to free.
    require_object(BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)), "BN_to_ASN1_INTEGER");
    BN_free(serial);
}

// The value's length is taken from its terminator, and each entry is appended as a component of
// its own, so the order of calls is the order in the name.
void add_name_entry(X509_NAME* name, int nid, const char* value) {
    require_call(
        X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
        "X509_NAME_add_entry_by_NID");
}

// Every certificate of a run is valid from the same second, the first one asked for.
std::time_t start_of_validity() {
    static const std::time_t start = std::time(nullptr);
    return start;
}

// A version 3 certificate of the key for the common name under the test organization, valid from now for the days
// given, its issuer's name still to be set.
X509* start_certificate(EVP_PKEY* key, const char* common_name, unsigned long days) {
    // A local copy, because X509_time_adj_ex takes a pointer to a time that is not const.
    std::time_t start = start_of_validity();
    X509* certificate = require_object(X509_new(), "X509_new");
    require_call(X509_set_version(certificate, X509_VERSION_3), "X509_set_version");
    set_random_serial(certificate);
    // Built apart and copied in: the certificate's own name is read-only from OpenSSL 4.0 on.
    X509_NAME* subject = require_object(X509_NAME_new(), "X509_NAME_new");
    add_name_entry(subject, NID_organizationName, kPkiOrganization);
    add_name_entry(subject, NID_commonName, common_name);
    require_call(X509_set_subject_name(certificate, subject), "X509_set_subject_name");
    // The certificate holds its own copy of the name by now.
    X509_NAME_free(subject);
    require_object(X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, &start), "X509_time_adj_ex");
    // Whole days after the shared start: 30 days end exactly 30 * 86400 seconds after notBefore.
    // The count must fit an int.
    require_object(X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(days), 0, &start),
                   "X509_time_adj_ex");
    // The certificate takes its own reference, and the caller keeps the key. It must be set before
    // the extensions, since the subject key identifier is a hash of it and leaf_key_usage reads
    // it.
    require_call(X509_set_pubkey(certificate, key), "X509_set_pubkey");
    return certificate;
}

// The extensions, as the library's configuration syntax writes them, with the issuer's certificate and key at hand
// for the authority key identifier.
struct Extension {
    int nid;
    const char* value;
};

// The extensions are added one by one in list order. For the CA the issuer is the certificate
// being built, so its subject key identifier stands in the list before the authority key
// identifier that is drawn from it.
void add_extensions(X509* certificate, const Issuer& issuer, std::initializer_list<Extension> extensions) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer.certificate, certificate, nullptr, nullptr, 0);
    // Must follow X509V3_set_ctx, which resets the issuer's key.
    require_call(X509V3_set_issuer_pkey(&context, issuer.key), "X509V3_set_issuer_pkey");
    for (const Extension& extension : extensions) {
        X509_EXTENSION* made = require_object(X509V3_EXT_nconf_nid(nullptr, &context, extension.nid, extension.value),
                                              "X509V3_EXT_nconf_nid");
        // The certificate stores a copy, so the extension made here is freed in each pass.
        require_call(X509_add_ext(certificate, made, -1), "X509_add_ext");
        X509_EXTENSION_free(made);
    }
}

// Must be the last step: a field changed afterwards would no longer match the signature. The
// issuer's subject has to be set by then, which for the CA is the certificate's own.
void sign(X509* certificate, const Issuer& issuer) {
    require_call(X509_set_issuer_name(certificate, X509_get_subject_name(issuer.certificate)), "X509_set_issuer_name");
    require_call(X509_sign(certificate, issuer.key, EVP_sha256()), "X509_sign");
}

// Takes over the value, and the list takes over the name, so freeing the list frees them all.
void add_general_name(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
    GENERAL_NAME* name = require_object(GENERAL_NAME_new(), "GENERAL_NAME_new");
    GENERAL_NAME_set0_value(name, type, value);
    require_call(sk_GENERAL_NAME_push(names, name), "sk_GENERAL_NAME_push");
}

void add_address(GENERAL_NAMES* names, const char* address) {
    // Gives 4 octets for an IPv4 address and 16 for an IPv6 one, or null for text that is neither,
    // which is then treated as a failed call.
    add_general_name(names, GEN_IPADD, require_object(a2i_IPADDRESS(address), "a2i_IPADDRESS"));
}

void add_host(GENERAL_NAMES* names, const char* host) {
    ASN1_IA5STRING* text = require_object(ASN1_IA5STRING_new(), "ASN1_IA5STRING_new");
    require_call(ASN1_STRING_set(text, host, -1), "ASN1_STRING_set");
    add_general_name(names, GEN_DNS, text);
}

// The names are built as values rather than written in the configuration syntax, whose commas a name given on the
// command line could hold.
void add_server_names(X509* certificate, const ServerNames& given) {
    // The fixed loopback names come first and the caller's are added to them, never in their
    // place. A name given twice is entered twice.
    GENERAL_NAMES* names = require_object(GENERAL_NAMES_new(), "GENERAL_NAMES_new");
    add_address(names, kServerAddress);
    add_address(names, kServerIpv6Address);
    add_host(names, kServerHostName);
    for (const char* address : given.addresses) {
        add_address(names, address);
    }
    for (const char* host : given.hosts) {
        add_host(names, host);
    }
    // The 0 marks the extension as not critical. The list is encoded into the certificate, so it
    // is freed right after.
    require_call(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, X509V3_ADD_APPEND),
                 "X509_add1_ext_i2d");
    GENERAL_NAMES_free(names);
}

// An RSA key may also carry the secret of TLS 1.2's RSA key exchange; an EC key only signs.
const char* leaf_key_usage(const X509* certificate) {
    return EVP_PKEY_is_a(X509_get0_pubkey(certificate), "RSA") != 0 ? "critical,digitalSignature,keyEncipherment"
                                                                    : "critical,digitalSignature";
}

// Owns the BIO from here on. The caller's write has already run, as an argument of the call, and
// the text is copied out before the BIO that holds it is freed.
std::string require_pem_of(BIO* bio, int written, const char* call) {
    require_call(written, call);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

}  // namespace

EVP_PKEY* require_new_key(KeyKind kind) {
    // The size is cast because it travels as a variadic argument, which the library reads back as
    // a size_t. Any kind other than rsa gives an EC key.
    EVP_PKEY* key = kind == KeyKind::rsa
                        ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(kRsaKeyBits))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kEcKeyCurve);
    return require_object(key, "EVP_PKEY_Q_keygen");
}

X509* require_ca_certificate(EVP_PKEY* key, unsigned long days) {
    X509* certificate = start_certificate(key, kCaCommonName, days);
    // The certificate is its own issuer, so the extensions and the signature use its own name and
    // key.
    const Issuer self{certificate, key};
    add_extensions(certificate, self,
                   {{NID_basic_constraints, "critical,CA:TRUE"},
                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                    {NID_subject_key_identifier, "hash"},
                    {NID_authority_key_identifier, "keyid:always"}});
    sign(certificate, self);
    return certificate;
}

X509* require_server_certificate(EVP_PKEY* key, const Issuer& issuer, unsigned long days, const ServerNames& names) {
    X509* certificate = start_certificate(key, kServerCommonName, days);
    add_extensions(certificate, issuer,
                   {{NID_basic_constraints, "critical,CA:FALSE"},
                    {NID_key_usage, leaf_key_usage(certificate)},
                    {NID_ext_key_usage, "serverAuth"},
                    {NID_subject_key_identifier, "hash"},
                    {NID_authority_key_identifier, "keyid:always"}});
    // The alternative names depend on the caller's input, so they are added apart from the fixed
    // list, but still before signing.
    add_server_names(certificate, names);
    sign(certificate, issuer);
    return certificate;
}

// Differs from the server's in its purpose, clientAuth, and carries no alternative names. Its key
// usage is signing alone, whatever the kind of key.
X509* require_client_certificate(EVP_PKEY* key, const Issuer& issuer, unsigned long days) {
    X509* certificate = start_certificate(key, kClientCommonName, days);
    add_extensions(certificate, issuer,
                   {{NID_basic_constraints, "critical,CA:FALSE"},
                    {NID_key_usage, "critical,digitalSignature"},
                    {NID_ext_key_usage, "clientAuth"},
                    {NID_subject_key_identifier, "hash"},
                    {NID_authority_key_identifier, "keyid:always"}});
    sign(certificate, issuer);
    return certificate;
}

std::string require_pem(X509* certificate) {
    BIO* bio = require_object(BIO_new(BIO_s_mem()), "BIO_new");
    return require_pem_of(bio, PEM_write_bio_X509(bio, certificate), "PEM_write_bio_X509");
}

std::string require_pem(EVP_PKEY* key) {
    BIO* bio = require_object(BIO_new(BIO_s_mem()), "BIO_new");
    // With no cipher and no passphrase the key is written unencrypted.
    return require_pem_of(bio, PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr),
                          "PEM_write_bio_PrivateKey");
}
