/*
 * Turns the record of a run into one line of JSON on standard output. write_json_report builds the
 * document from small helpers, each of which takes a piece of the record or of a certificate and
 * hands back a JSON value, null where that fact is absent. The helpers copy library text into the
 * JSON value before freeing it, so the finished document no longer depends on OpenSSL's memory.
 * The final report and the listening line both leave through write_document, which flushes at once
 * and has a write failure remembered for report_written.
 */
#include "json_report.h"

#include "report.h"
#include "version.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The members in the order the schema lists them, for a reader who looks at the document.
using Json = nlohmann::ordered_json;

// Each byte as the code point of its value, U+0000 to U+00FF, so that every byte can be recovered from the string
// (as Latin-1); the document escapes every one outside ASCII's printable range.
std::string bytes_as_code_points(const char* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xc0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

// The null test has to come first: building a JSON string from a null pointer is undefined
// behaviour.
Json text_or_null(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }

Json endpoint(const ConnectionEnd& end) {
    if (!end.known) {
        return nullptr;
    }
    return {{"address", end.address}, {"family", end.ipv6 ? "ipv6" : "ipv4"}, {"port", end.port}};
}

// Given no buffer, X509_NAME_oneline allocates the text and leaves it to the caller to free. A
// failed call yields null, which becomes a JSON null, and OPENSSL_free accepts it.
Json name_text(const X509_NAME* name) {
    char* text = X509_NAME_oneline(name, nullptr, 0);
    Json rendered = text_or_null(text);
    OPENSSL_free(text);
    return rendered;
}

// RFC 3339 in UTC, as 2027-01-02T06:30:00Z.
Json time_text(const ASN1_TIME* time) {
    std::tm parts{};
    // The pattern's sizeof counts the terminating zero, 21 bytes in all. strftime returns 0 when
    // the result and its zero do not fit, and that too ends in a JSON null.
    char text[sizeof "YYYY-MM-DDTHH:MM:SSZ"];
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return nullptr;
    }
    return text;
}

// Whole days from now until the time, rounded toward zero: 0 for a certificate that ends within the day, negative
// once it has ended.
Json days_until(const ASN1_TIME* time) {
    int days = 0;
    int seconds = 0;
    // A null start time means now. Days and seconds come back with the same sign, so dropping the
    // seconds rounds toward zero: 36 hours ahead gives 1, 36 hours past gives -1.
    if (time == nullptr || ASN1_TIME_diff(&days, &seconds, nullptr, time) != 1) {
        return nullptr;
    }
    return days;
}

// Upper-case hexadecimal, as the library prints a serial number.
Json serial_text(const X509* certificate) {
    // Both the number and its hexadecimal text are allocated here and freed below, after the JSON
    // value has its copy. If either step fails the serial is null, and both free calls accept a
    // null pointer.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    char* text = number != nullptr ? BN_bn2hex(number) : nullptr;
    Json rendered = text_or_null(text);
    OPENSSL_free(text);
    BN_free(number);
    return rendered;
}

Json key_facts(const X509* certificate) {
    // A borrowed pointer that belongs to the certificate, so it is not freed. It is null when the
    // library cannot decode the key.
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        return nullptr;
    }
    return {{"type", text_or_null(EVP_PKEY_get0_type_name(key))}, {"bits", EVP_PKEY_get_bits(key)}};
}

// The subject-alternative names of the two kinds that the checks of a peer read.
void alternative_names(const X509* certificate, Json& ip_addresses, Json& dns_names) {
    // Both lists start as empty arrays, so a certificate without such names shows [] rather than
    // null.
    ip_addresses = Json::array();
    dns_names = Json::array();
    // The decoded list is a new object that must be freed below. Without the extension it is null;
    // the count is then -1 and the loop does not run.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_IPADD) {
            char text[kAddressTextSize];
            if (address_text(ASN1_STRING_get0_data(name->d.iPAddress),
                             static_cast<std::size_t>(ASN1_STRING_length(name->d.iPAddress)), text)) {
                ip_addresses.push_back(text);
            }
        } else if (name->type == GEN_DNS) {
            const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
            dns_names.push_back(
                bytes_as_code_points(data, static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))));
        }
    }
    GENERAL_NAMES_free(names);
}

Json certificate_facts(const X509* certificate) {
    Json ip_addresses;
    Json dns_names;
    alternative_names(certificate, ip_addresses, dns_names);
    const int signature = X509_get_signature_nid(certificate);
    return {{"subject", name_text(X509_get_subject_name(certificate))},
            {"issuer", name_text(X509_get_issuer_name(certificate))},
            {"serial", serial_text(certificate)},
            {"not_before", time_text(X509_get0_notBefore(certificate))},
            {"not_after", time_text(X509_get0_notAfter(certificate))},
            {"days_left", days_until(X509_get0_notAfter(certificate))},
            {"key", key_facts(certificate)},
            {"signature_algorithm", signature != NID_undef ? text_or_null(OBJ_nid2ln(signature)) : Json(nullptr)},
            {"ip_addresses", ip_addresses},
            {"dns_names", dns_names}};
}

Json peer_certificates(const RunRecord& record) {
    if (record.peer_certificates == nullptr) {
        return nullptr;
    }
    // From here on the result is an array in the stack's order: a stack with no certificates gives
    // [], while a missing stack gave null above.
    Json chain = Json::array();
    for (int i = 0; i < sk_X509_num(record.peer_certificates); ++i) {
        chain.push_back(certificate_facts(sk_X509_value(record.peer_certificates, i)));
    }
    return chain;
}

Json failed_step(const RunRecord& record) {
    if (record.failed_step == nullptr) {
        return nullptr;
    }
    Json lines = Json::array();
    const std::string text(record.error_text, record.error_length);
    // Splits at line ends without adding an empty last line: "ab\ncd\n" and "ab\ncd" both give
    // "ab" and "cd". With no further line end, end is npos, and substr cuts the oversized length
    // down to what is left. A blank line in the middle stays as an empty string.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return {{"name", record.failed_step}, {"lines", lines}};
}

Json durations(const RunRecord& record, std::int64_t total_ms) {
    // The names are matched to duration_ms by position, so their order must follow the record's
    // timed steps. A step added there without a name here would leave a null pointer in this
    // table.
    static const char* const kNames[kTimedSteps] = {"accept", "connect", "handshake", "write", "read"};
    Json steps = Json::object();
    for (std::size_t step = 0; step < kTimedSteps; ++step) {
        // A negative duration marks a step that was not timed; it is left out rather than shown as
        // null. Zero is a real measurement and stays.
        if (record.duration_ms[step] >= 0) {
            steps[kNames[step]] = record.duration_ms[step];
        }
    }
    steps["total"] = total_ms;
    return steps;
}

// Written as one line: a reader of JSON Lines takes the ready line and the report alike.
void write_document(const Json& document) {
    // An indent of -1 keeps the document on one line, and line ends inside strings are escaped.
    // Bytes that are not valid UTF-8, possible in text that did not pass through
    // bytes_as_code_points, become U+FFFD; the default handler would throw instead.
    const std::string text = document.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    send_report_line();
}

}  // namespace

void write_json_report(const RunRecord& record, int status, std::int64_t total_ms) {
    // A braced list becomes an object when each element is a pair that starts with a string. The
    // connection is null when neither end is known; with one end known, the other is null inside
    // it.
    Json document = {
        {"schema", 1},
        {"program", program_name(record.program)},
        {"version", kVersion},
        {"library", {{"built", OPENSSL_VERSION_TEXT}, {"running", OpenSSL_version(OPENSSL_VERSION)}}},
        {"status", status},
        {"failed_step", failed_step(record)},
        {"connection", record.local.known || record.peer.known
                           ? Json{{"local", endpoint(record.local)}, {"peer", endpoint(record.peer)}}
                           : Json(nullptr)},
        {"tls", record.secured ? Json{{"protocol", text_or_null(record.protocol)},
                                      {"cipher", text_or_null(record.cipher)},
                                      {"group", record.group[0] != '\0' ? Json(record.group) : Json(nullptr)},
                                      {"hello_retry", record.hello_retry}}
                               : Json(nullptr)},
        {"peer_certificates", peer_certificates(record)}};
    // These two members are absent, not null, for the other program. New members are appended, so
    // the order of the assignments from here down is the order in the output.
    if (record.program == Program::ostrum) {
        document["server_name"] = text_or_null(record.server_name);
        document["verification"] = record.verified ? Json{{"result", X509_verify_cert_error_string(record.verify_code)},
                                                          {"code", record.verify_code}}
                                                   : Json(nullptr);
    }
    // Negative means that nothing was recorded, so a count of 0 still gives {"bytes":0}.
    document["sent"] = record.sent >= 0 ? Json{{"bytes", record.sent}} : Json(nullptr);
    document["received"] =
        record.received >= 0
            ? Json{{"bytes", record.received},
                   {"text", bytes_as_code_points(record.received_bytes, static_cast<std::size_t>(record.received))}}
            : Json(nullptr);
    document["durations_ms"] = durations(record, total_ms);
    write_document(document);
}

// The doubled braces around the port matter: a lone pair would become the array ["port",1111]
// instead of an object.
void write_json_listening(unsigned port) { write_document({{"listening", {{"port", port}}}}); }
