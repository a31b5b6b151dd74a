#pragma once
// What the failure tables expect on the programs' streams.

#include "expected_exchange.h"
#include "harness.h"
#include "library_wording.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace support {

// Every run ends well within this; one that does not is stuck.
constexpr std::chrono::seconds kRunLimit{5};

// The server's first line for any peer on the loopback address, whatever port it came from.
inline const std::string kAnyConnectionLine = kConnectionLine + "\n";

// Standard error holding nothing but the library's error lines, at least one of which matches the reason.
inline std::string library_errors(const std::string& reason) {
    const std::string any_line = error_line("");
    return "(" + any_line + ")*" + error_line("[^\n]*" + reason) + "(" + any_line + ")*";
}

// A socket layer error under its number on each system.
struct SocketError {
    int posix;
    int windows;
};
inline const SocketError kAddressInUse{EADDRINUSE, 10048};         // WSAEADDRINUSE
inline const SocketError kConnectionRefused{ECONNREFUSED, 10061};  // WSAECONNREFUSED
inline const SocketError kConnectionReset{ECONNRESET, 10054};      // WSAECONNRESET

// A reason as each system's C runtime words it: the C library's on POSIX, Windows' own (whose runtime takes a pipe
// without a reader for an invalid argument).
struct SystemText {
    const char* posix;
    const char* windows;
};
inline const SystemText kBrokenPipe{"Broken pipe", "Invalid argument"};

inline std::string system_text(SystemText text) { return windows_programs() ? text.windows : text.posix; }

// The socket check's line for the named call: perror's on POSIX; the system's message and the code on Windows.
inline std::string socket_report(const std::string& call, SocketError error) {
    if (windows_programs()) {
        return call + ": [^\n]+ \\(" + std::to_string(error.windows) + "\\)\n";
    }
    return call + ": " + std::strerror(error.posix) + "\n";
}

// belcade's standard error when ostrum refuses its certificate: the library's lines for ostrum's alert. ostrum may
// refuse before it has read all of belcade's flight, and then its end is a reset; Windows drops received data still
// unread when a reset arrives, so there belcade may see the reset in place of the alert, and reports that.
inline std::string refused_by_client(const std::string& alert) {
    if (windows_programs()) {
        return library_errors("alert " + alert) + "|" + socket_report("SSL_accept", kConnectionReset);
    }
    return library_errors("alert " + alert);
}

// ostrum's standard error when the server refuses its certificate, or its lack of one, after ostrum's side of the
// handshake has ended, as it does over TLS 1.3: the library's lines for the server's alert, read after the message.
// Windows drops received data still unread when a reset arrives, and the server's end after its alert is a reset, so
// there ostrum may see the reset in place of the alert, at its write or its read, and reports that.
inline std::string refused_by_server(const std::string& alert) {
    if (windows_programs()) {
        return library_errors("alert " + alert) + "|" + socket_report("SSL_write", kConnectionReset) + "|" +
               socket_report("SSL_read", kConnectionReset);
    }
    return library_errors("alert " + alert);
}

// The command with a fixture library preloaded and the environment it reads. A sanitized build would refuse to run with
// a library preloaded ahead of its runtime, and its leak check would count what a failing step leaves to the process
// exit on purpose.
inline Command preloaded(Command command, const std::string& library, std::vector<std::string> environment) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        (inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string()) +
        "verify_asan_link_order=0:detect_leaks=0";
    environment.push_back("LD_PRELOAD=" + library);
    environment.push_back("ASAN_OPTIONS=" + asan_options);
    command.env = std::move(environment);
    return command;
}

// The command run by the shell under `ulimit -f 0`, as a user limits the files a program may write.
inline Command under_file_size_limit(Command command) {
    return run_by(std::move(command), "/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" \"$@\""});
}

// A file-size limit is a POSIX resource limit, met by ignoring SIGXFSZ.
inline const RunsOn kFileSizeLimit =
    linux_only("Windows has no file-size limit; under Wine the limit and its signal would be Wine's own process's");

// The programs' path separator as a pattern.
inline std::string separator() { return windows_programs() ? "\\\\" : "/"; }

// A credential file in a folder as the programs join them, DIR\FILE on Windows and DIR/FILE elsewhere (both patterns).
inline std::string credential_path_in(const std::string& dir, const std::string& file) {
    return dir + separator() + file;
}

// A credential file as the programs name it by default, ..\certs\FILE on Windows and ../certs/FILE elsewhere.
inline std::string credential_path(const std::string& file) {
    return credential_path_in("\\.\\." + separator() + "certs", file);
}

// The text as a pattern that matches it alone.
inline std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Where a pattern has the run layout's root, which each case makes anew.
inline const std::string kRunRoot = "<run root>";

// The line that names a credential path (a pattern) that the program cannot use, with the run directory it was resolved
// from.
inline std::string unusable_credential_at(const std::string& path, const std::string& run_dir,
                                          const std::string& reason) {
    return path + " \\(from " + kRunRoot + separator() + run_dir + "\\): " + reason + "\n";
}

// The line that names a credential file the program cannot use, with the run directory (server or client) it was
// resolved from, as a pattern; in_layout puts the layout's root in.
inline std::string unusable_credential(const std::string& file, const std::string& run_dir, const std::string& reason) {
    return unusable_credential_at(credential_path(literal(file)), run_dir, reason);
}

// The same for a file in the folder given with --certs.
inline std::string unusable_credential_in(const std::string& dir, const std::string& file, const std::string& run_dir,
                                          const std::string& reason) {
    return unusable_credential_at(credential_path_in(literal(dir), literal(file)), run_dir, reason);
}

// The layout's root as the program sees it: on Wine's drive Z: for the Windows programs.
inline std::string root_as_seen(const Layout& layout) {
    std::string root = layout.root().string();
    if (windows_programs()) {
        std::replace(root.begin(), root.end(), '/', '\\');
        root = "Z:" + root;
    }
    return root;
}

// The pattern with the layout's root as the program sees it.
inline std::string in_layout(const std::string& pattern, const Layout& layout) {
    std::string placed = pattern;
    const auto at = placed.find(kRunRoot);
    return at == std::string::npos ? placed : placed.replace(at, kRunRoot.size(), literal(root_as_seen(layout)));
}

inline bool whole_match(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Wine's own start-up takes the free descriptor numbers for its channels to the wineserver and fails before the program
// runs; a Windows program started without standard handles is another case, met by reopening the stream on NUL.
inline const RunsOn kSeveralStreamsClosed = linux_only(
    "with more than one standard descriptor closed at start, Wine's own start-up fails before the program runs");

}  // namespace support
