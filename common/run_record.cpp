#include "run_record.h"

#include "json_report.h"
#include "report.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

RunRecord& run_record() {
    static RunRecord record;
    return record;
}

const char* program_name(Program program) {
    return program == Program::belcade ? "belcade" : program == Program::ostrum ? "ostrum" : "belcade-certs";
}

void begin_run(Program program) {
    RunRecord& record = run_record();
    record.program = program;
    record.started_at = monotonic_milliseconds();
}

// Text past the room is dropped from the record at the last line end that fits; standard error gets all of it.
void write_error_text(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stderr);
    RunRecord& record = run_record();
    const std::size_t room = sizeof record.error_text - 1 - record.error_length;
    std::size_t kept = std::min(length, room);
    while (kept < length && kept > 0 && text[kept - 1] != '\n') {
        --kept;
    }
    std::memcpy(record.error_text + record.error_length, text, kept);
    record.error_length += kept;
}

void begin_step(Timed step) { run_record().began[static_cast<std::size_t>(step)] = monotonic_milliseconds(); }

void end_step(Timed step) {
    RunRecord& record = run_record();
    const auto at = static_cast<std::size_t>(step);
    record.duration_ms[at] = monotonic_milliseconds() - record.began[at];
}

namespace {

void record_end(ConnectionEnd& end, const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        end.ipv6 = true;
        end.known = address_text(&ipv6.sin6_addr, sizeof ipv6.sin6_addr, end.address);
        end.port = ntohs(ipv6.sin6_port);
    } else if (address.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        end.known = address_text(&ipv4.sin_addr, sizeof ipv4.sin_addr, end.address);
        end.port = ntohs(ipv4.sin_port);
    }
}

// The random of a ServerHello that is a HelloRetryRequest (RFC 8446 4.1.3): SHA-256 of "HelloRetryRequest".
constexpr unsigned char kHelloRetryRandom[] = {0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                               0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                               0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};
// A handshake message's type, length and legacy version come before its random.
constexpr std::size_t kRandomOffset = 1 + 3 + 2;

// Both sides see the request: the server as it writes it, the client as it reads it.
void note_hello_retry(int, int, int content_type, const void* message, std::size_t length, SSL*, void*) {
    const auto* bytes = static_cast<const unsigned char*>(message);
    if (content_type == SSL3_RT_HANDSHAKE && length >= kRandomOffset + sizeof kHelloRetryRandom &&
        bytes[0] == SSL3_MT_SERVER_HELLO &&
        std::memcmp(bytes + kRandomOffset, kHelloRetryRandom, sizeof kHelloRetryRandom) == 0) {
        run_record().hello_retry = true;
    }
}

// A chain that cannot be copied for want of memory is left out, as a fact not had.
void hold_certificate(STACK_OF(X509) * chain, X509* certificate) {
    if (certificate != nullptr && X509_up_ref(certificate) == 1 && sk_X509_push(chain, certificate) == 0) {
        X509_free(certificate);
    }
}

}  // namespace

void record_connection(SOCKET connection) {
    RunRecord& record = run_record();
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(connection, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        record_end(record.local, address);
    }
    length = sizeof address;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        record_end(record.peer, address);
    }
}

void watch_hello_retry(SSL_CTX* context) { SSL_CTX_set_msg_callback(context, note_hello_retry); }

namespace {

// A server's chain from the library leaves out the client's own certificate; a client's starts with the server's. After
// a completed handshake a peer without certificates has sent none, an empty chain; a failed one may have got no chain.
void record_peer_certificates(const SSL* session) {
    RunRecord& record = run_record();
    const STACK_OF(X509)* chain = SSL_get_peer_cert_chain(session);
    X509* leaf = SSL_is_server(session) == 1 ? SSL_get0_peer_certificate(session) : nullptr;
    if (record.peer_certificates != nullptr || (!record.secured && chain == nullptr && leaf == nullptr)) {
        return;
    }
    record.peer_certificates = sk_X509_new_null();
    if (record.peer_certificates != nullptr) {
        hold_certificate(record.peer_certificates, leaf);
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            hold_certificate(record.peer_certificates, sk_X509_value(chain, i));
        }
    }
}

}  // namespace

void record_session(SSL* session) {
    RunRecord& record = run_record();
    record.secured = true;
    record.protocol = SSL_get_version(session);
    record.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(session));
#if OPENSSL_VERSION_NUMBER >= 0x30200000L
    const char* group = SSL_get0_group_name(session);
#else
    const int group_id = SSL_get_negotiated_group(session);
    const char* group = group_id != 0 ? SSL_group_to_name(session, group_id) : nullptr;
#endif
    if (group != nullptr) {
        std::memcpy(record.group, group, std::min(std::strlen(group), sizeof record.group - 1));
    }
    record_handshake_end(session);
}

// A verification that never ran leaves the library's result at X509_V_OK with no certificate; one that refused the
// server leaves its verdict, though the library keeps no certificate of the session then.
void record_handshake_end(const SSL* session) {
    record_peer_certificates(session);
    const long verdict = SSL_get_verify_result(session);
    if (SSL_is_server(session) == 0 && (SSL_get0_peer_certificate(session) != nullptr || verdict != X509_V_OK)) {
        RunRecord& record = run_record();
        record.verified = true;
        record.verify_code = verdict;
    }
}

void record_sent(int count) { run_record().sent = count; }

void record_received(const char* bytes, int count) {
    RunRecord& record = run_record();
    record.received = count;
    std::memcpy(record.received_bytes, bytes, static_cast<std::size_t>(std::clamp(count, 0, kReadLimit)));
}

namespace {

// A step begun and never ended has run until now.
void write_document_if_asked(int status) {
    RunRecord& record = run_record();
    const std::int64_t now = monotonic_milliseconds();
    for (std::size_t step = 0; step < kTimedSteps; ++step) {
        if (record.began[step] >= 0 && record.duration_ms[step] < 0) {
            record.duration_ms[step] = now - record.began[step];
        }
    }
    if (record.json) {
        write_json_report(record, status, now - record.started_at);
    }
}

}  // namespace

void write_failed_run(const char* name, int status) {
    run_record().failed_step = name;
    write_document_if_asked(status);
}

void finish_run(int status) {
    write_document_if_asked(status);
    RunRecord& record = run_record();
    sk_X509_pop_free(record.peer_certificates, X509_free);
    record.peer_certificates = nullptr;
    std::exit(status == 0 && !report_written() ? kExitReportUnwritten : status);
}

void fail_step(const char* name, int status) {
    run_record().failed_step = name;
    finish_run(status);
}
