#pragma once
// What the failure tables expect on the programs' streams.

#include "expected_exchange.h"
#include "harness.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

namespace failures {

// Every run ends well within this; one that does not is stuck.
constexpr std::chrono::seconds kRunLimit{5};

// The server's first line for any peer on the loopback address, whatever port it came from.
inline const std::string kAnyConnectionLine = harness::kConnectionLine + "\n";

// Standard error holding nothing but the library's error lines, at least one of which matches the reason.
inline std::string library_errors(const std::string& reason) {
    const std::string line = "[0-9A-F]+:error:[0-9A-F]{8}:[^\n]*\n";
    return "(" + line + ")*[0-9A-F]+:error:[0-9A-F]{8}:[^\n]*" + reason + "[^\n]*\n(" + line + ")*";
}

// A socket layer error under its number on each system.
struct SocketError {
    int posix;
    int windows;
};
inline const SocketError kAddressInUse{EADDRINUSE, 10048};       // WSAEADDRINUSE
inline const SocketError kConnectionRefused{ECONNREFUSED, 10061};  // WSAECONNREFUSED
inline const SocketError kConnectionReset{ECONNRESET, 10054};      // WSAECONNRESET

// The socket check's line for the named call: perror's on POSIX; the system's message and the code on Windows.
inline std::string socket_report(const std::string& call, SocketError error) {
    if (harness::windows_programs()) {
        return call + ": [^\n]+ \\(" + std::to_string(error.windows) + "\\)\n";
    }
    return call + ": " + std::strerror(error.posix) + "\n";
}

// A credential file as the programs name it, ..\certs\FILE on Windows and ../certs/FILE elsewhere (FILE a pattern).
inline std::string credential_path(const std::string& file) {
    const std::string separator = harness::windows_programs() ? "\\\\" : "/";
    return "\\.\\." + separator + "certs" + separator + file;
}

inline bool whole_match(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace failures
