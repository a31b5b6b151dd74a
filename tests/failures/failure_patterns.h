#pragma once
// What the failure tables expect on the programs' streams.

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

namespace failures {

// Every run ends well within this; one that does not is stuck.
constexpr std::chrono::seconds kRunLimit{5};

// The server's first line for any peer on the loopback address, whatever port it came from.
inline const std::string kAnyConnectionLine = "Connection from 100007f, port [1-9a-f][0-9a-f]{0,3}\n";

// Standard error holding nothing but the library's error lines, at least one of which matches the reason.
inline std::string library_errors(const std::string& reason) {
    const std::string line = "[0-9A-F]+:error:[0-9A-F]{8}:[^\n]*\n";
    return "(" + line + ")*[0-9A-F]+:error:[0-9A-F]{8}:[^\n]*" + reason + "[^\n]*\n(" + line + ")*";
}

inline bool whole_match(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace failures
