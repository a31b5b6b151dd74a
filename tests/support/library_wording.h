#pragma once
// How the OpenSSL library words what the tests pin, in each release series they meet: the one table of spellings.
// The programs' own lines and statuses are the same on every series; only what the library prints for them differs.

#include <string>

namespace wording {

// One thing the library prints, as each series spells it.
struct Spelling {
    const char* openssl_3_0;
    const char* openssl_3_5;
    // Where 4.0 words it otherwise than 3.5.
    const char* openssl_4_0 = nullptr;
    // Where a library built without TLS 1.0 (as the Windows programs' is) words it otherwise, whatever its series.
    const char* without_tls10 = nullptr;
};

// The spelling of the series that the programs under test link: the system's library, or the Windows programs' own.
std::string by_programs(const Spelling& spelling);
// The spelling of the system's series, which the peers use: the openssl command, GnuTLS's tools and the fixtures.
std::string by_peers(const Spelling& spelling);

// The programs' standard error for an error queue of the table: a pattern the whole of it must match.
std::string programs_errors(const Spelling& queue);

// Error queues: a line "library:function:reason" each, oldest first; a function '*' stands for any function's name.
inline constexpr Spelling kEndOfStreamErrors{
    "SSL routines:*:unexpected eof while reading",
    "SSL routines::unexpected eof while reading"};
inline constexpr Spelling kRecordTooLongErrors{
    "SSL routines:*:data length too long",
    "SSL routines:*:data length too long\nSSL routines::record layer failure"};
// A record header that claims 65535 bytes, beyond what the record layer takes at all.
inline constexpr Spelling kRecordHeaderTooLongErrors{
    "SSL routines:*:packet length too long",
    "SSL routines:*:data length too long\nSSL routines::record layer failure"};
inline constexpr Spelling kEncryptedRecordTooLongErrors{
    "SSL routines:*:encrypted length too long",
    "SSL routines:*:encrypted length too long\nSSL routines::record layer failure"};
inline constexpr Spelling kBadRecordTypeErrors{
    "SSL routines:*:bad record type",
    "SSL routines:*:bad record type\nSSL routines::record layer failure"};
// A client hello that offers TLS 1.0 alone: 3.0 takes the version and then finds no signature it may make (TLS 1.0
// signs with SHA-1, which its default security level refuses); 3.5 refuses the version itself; a library without
// TLS 1.0 finds the offered version below every one it has.
inline constexpr Spelling kTls10OnlyHelloErrors{
    "SSL routines:*:no suitable signature algorithm",
    "SSL routines:*:unsupported protocol",
    nullptr,
    "SSL routines:tls_early_post_process_client_hello:version too low"};

// Alerts: the one a server sends for that hello, and the names and reasons a peer's library gives those it receives.
inline constexpr Spelling kTls10OnlyHelloAlert{"internal error", "protocol version"};
inline constexpr Spelling kUnexpectedMessageAlert{"unexpected_message", "unexpected message"};
inline constexpr Spelling kUnexpectedMessageAlertReason{"sslv3 alert unexpected message",
                                                        "ssl/tls alert unexpected message"};
inline constexpr Spelling kIllegalParameterAlertReason{"sslv3 alert illegal parameter",
                                                       "ssl/tls alert illegal parameter"};

}  // namespace wording
