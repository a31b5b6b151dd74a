#pragma once
// How the OpenSSL library words what the tests pin, in each release series they meet: the one table of spellings of
// the programs' library, and the words of the peers' library, which the tests link too, taken from it.
// The programs' own lines and statuses are the same on every series; only what the library prints for them differs.

#include <string>

namespace support {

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
// What the peers' library (the fixtures') prints for an alert that its session receives, as that library words it:
// the alert's name ("unexpected message") and the reason its session ends with ("ssl/tls alert unexpected message").
std::string received_alert_name(int alert);
std::string received_alert_reason(int alert);

// One line of the library's error queue as ERR_print_errors writes it, "<thread>:error:<code>:<text>:<file>:<line>:..."
// with its line end, as a pattern whose text from the library's name on begins with the given one.
inline std::string error_line(const std::string& text) { return "[0-9A-F]+:error:[0-9A-F]{8}:" + text + "[^\n]*\n"; }
// The lines of an error queue, a pattern the whole of them must match: for entries "library:function:reason", one a
// line and oldest first, where a function '*' stands for any function's name.
std::string error_lines(const std::string& entries);

// The programs' standard error for an error queue of the table: a pattern the whole of it must match.
std::string programs_errors(const Spelling& queue);

// Error queues, as error_lines takes them.
inline constexpr Spelling kEndOfStreamErrors{"SSL routines:*:unexpected eof while reading",
                                             "SSL routines::unexpected eof while reading"};
inline constexpr Spelling kRecordTooLongErrors{
    "SSL routines:*:data length too long", "SSL routines:*:data length too long\nSSL routines::record layer failure"};
// A record header that claims 65535 bytes, beyond what the record layer takes at all.
inline constexpr Spelling kRecordHeaderTooLongErrors{
    "SSL routines:*:packet length too long", "SSL routines:*:data length too long\nSSL routines::record layer failure"};
inline constexpr Spelling kEncryptedRecordTooLongErrors{
    "SSL routines:*:encrypted length too long",
    "SSL routines:*:encrypted length too long\nSSL routines::record layer failure"};
inline constexpr Spelling kBadRecordTypeErrors{"SSL routines:*:bad record type",
                                               "SSL routines:*:bad record type\nSSL routines::record layer failure"};
// A client hello that offers TLS 1.0 alone: 3.0 takes the version and then finds no signature it may make (TLS 1.0
// signs with SHA-1, which its default security level refuses); 3.5 refuses the version itself; a library without
// TLS 1.0 finds the offered version below every one it has.
inline constexpr Spelling kTls10OnlyHelloErrors{"SSL routines:*:no suitable signature algorithm",
                                                "SSL routines:*:unsupported protocol", nullptr,
                                                "SSL routines:tls_early_post_process_client_hello:version too low"};

// A client hello in SSL 2.0's format: 3.0 and 3.5 read it as an old client's and refuse its protocol; 4.0 no longer
// reads that format and refuses the record as one of no TLS version.
inline constexpr Spelling kSsl2ClientHelloErrors{"SSL routines:*:unknown protocol", "SSL routines:*:unknown protocol",
                                                 "SSL routines:*:wrong version number"};

// Alerts: the one a server sends for that hello.
inline constexpr Spelling kTls10OnlyHelloAlert{"internal error", "protocol version"};
// The peer's report of the alert a server sends for an SSL 2.0 hello: a protocol version alert, none from 4.0.
inline constexpr Spelling kSsl2ClientHelloAlertSeen{"alert: protocol version\n", "alert: protocol version\n", ""};

}  // namespace support
