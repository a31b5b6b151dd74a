// Each Windows program narrows the search for the libraries it loads at run time to the system folder before anything
// loads one: Wine's trace of the calls into the system's DLLs (WINEDEBUG=+relay) shows SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) ahead of the first call that loads a library, the stack protector's
// CryptAcquireContextA at start-up, which loads the system's random provider, and any LoadLibrary.

#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace support;

namespace {

// The number of the thread that loaded the program, which leads each of its trace lines; the trace holds the lines of
// the Wine processes that the program's start may bring up as well.
std::string program_thread(const std::string& trace, const fs::path& program) {
    const std::regex loaded("(?:^|\n)([0-9a-f]+):trace:loaddll:[^\n]*Loaded L\"[^\"\n]*\\\\\\\\" +
                            literal(program.filename().string()) + "\" at [^\n]*: native");
    std::smatch found;
    return std::regex_search(trace, found, loaded) ? found[1].str() : "";
}

// The calls that the program's thread made, in order, to set the search order or load a library, each as
// "NAME(ARGUMENTS".
std::vector<std::string> library_calls(const std::string& trace, const std::string& thread) {
    static const std::regex kCall(
        "(?:^|\n)([0-9a-f]+):Call [A-Za-z0-9_]+\\."
        "(SetDefaultDllDirectories|LoadLibrary[A-Za-z]*|CryptAcquireContext[AW])\\(([^)\n]*)");
    std::vector<std::string> calls;
    for (std::sregex_iterator at(trace.begin(), trace.end(), kCall), end; at != end; ++at) {
        if ((*at)[1].str() == thread) calls.push_back((*at)[2].str() + "(" + (*at)[3].str());
    }
    return calls;
}

TEST(LibrarySearch, IsTheSystemFolderBeforeAnyLibraryLoads) {
    const Layout layout;
    for (const fs::path& program : {belcade_binary(), ostrum_binary()}) {
        Command command = with_args(program_command(program, layout.root()), {"--version"});
        command.env.emplace_back("WINEDEBUG=+relay,+loaddll");
        // Wine's trace lines end in LF alone.
        command.crlf_lines = false;
        const Outcome outcome = run(command);
        EXPECT_EQ(outcome.status, 0) << program;
        const std::string thread = program_thread(outcome.err, program);
        ASSERT_NE(thread, "") << program << ": the trace shows no thread loading the program";
        const std::vector<std::string> calls = library_calls(outcome.err, thread);
        ASSERT_GE(calls.size(), 2U) << program << ": the trace shows no library load after the search order's setting";
        EXPECT_EQ(calls.front(), "SetDefaultDllDirectories(00000800") << program;
        EXPECT_EQ(calls[1].rfind("CryptAcquireContextA(", 0), 0U) << program << ": " << calls[1];
    }
}

}  // namespace
