/*
 * Picks the spelling that the programs' OpenSSL prints for a case, and turns error queues into
 * patterns for a program's standard error. The build fixes the series and the lack of TLS 1.0, so
 * that choice asks the library nothing. The words for received alerts come from the library linked
 * here, at run time.
 */
#include "library_wording.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sstream>
#include <string>

namespace support {

namespace {

enum class Series { openssl_3_0, openssl_3_5, openssl_4_0 };

// Set by the build from the programs' library's version (tests/openssl-series.cmake), so that nothing here guesses.
constexpr Series kProgramsSeries = Series::PROGRAMS_OPENSSL_SERIES;
constexpr bool kProgramsWithoutTls10 = PROGRAMS_OPENSSL_WITHOUT_TLS10;

std::string in(Series series, const Spelling& spelling) {
    // Null here means that 4.0 words it as 3.5 does.
    if (series == Series::openssl_4_0 && spelling.openssl_4_0 != nullptr) return spelling.openssl_4_0;
    return series == Series::openssl_3_0 ? spelling.openssl_3_0 : spelling.openssl_3_5;
}

}  // namespace

std::string by_programs(const Spelling& spelling) {
    if (kProgramsWithoutTls10 && spelling.without_tls10 != nullptr) {
        return spelling.without_tls10;
    }
    return in(kProgramsSeries, spelling);
}

std::string received_alert_name(int alert) { return SSL_alert_desc_string_long(alert); }

// The library raises a received alert as the reason code of that alert's number past SSL_AD_REASON_OFFSET.
std::string received_alert_reason(int alert) {
    // Without the loaded strings the lookup below could find no text.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    const char* reason = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_AD_REASON_OFFSET + alert));
    return reason != nullptr ? reason : "(no reason text for alert " + std::to_string(alert) + ")";
}

std::string error_lines(const std::string& entries) {
    std::istringstream lines(entries);
    std::string pattern;
    for (std::string entry; std::getline(lines, entry);) {
        // In "SSL routines:*:bad record type" the function spans 13 to 14; in "SSL
        // routines::record layer failure" both are 13, and the empty name stays empty.
        const std::size_t function_start = entry.find(':') + 1;
        const std::size_t function_end = entry.find(':', function_start);
        const std::string function = entry.substr(function_start, function_end - function_start);
        // The closing colon keeps a reason from matching a longer one that begins alike.
        pattern +=
            error_line(entry.substr(0, function_start) + (function == "*" ? std::string("[a-z0-9_]+") : function) +
                       entry.substr(function_end) + ":");
    }
    return pattern;
}

std::string programs_errors(const Spelling& queue) { return error_lines(by_programs(queue)); }

}  // namespace support
