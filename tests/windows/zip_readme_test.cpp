// The answers that the zip's README quotes are the ones the Windows programs print: each quoted run of a program with
// --help, -h, --version or -V, which needs no peer, is run and its standard output compared with the quote.

#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace support;

namespace {

// A run the README quotes: an indented "> PROGRAM.exe OPTION" line, and the indented lines after it up to the first
// line that is not, each without its indent.
struct QuotedRun {
    std::string program;
    std::string option;
    std::string out;
};

std::vector<QuotedRun> quoted_answers(const std::string& readme) {
    static const std::regex kRunLine("    > (belcade|ostrum)\\.exe (--help|-h|--version|-V)");
    std::vector<QuotedRun> runs;
    bool quoting = false;  // the lines are the answer of the last run found
    for (const std::string& line : lines_of(readme)) {
        std::smatch found;
        if (std::regex_match(line, found, kRunLine)) {
            runs.push_back({found[1], found[2], ""});
            quoting = true;
        } else if (quoting && line.rfind("    ", 0) == 0) {
            runs.back().out += line.substr(4) + "\n";
        } else {
            quoting = false;
        }
    }
    return runs;
}

TEST(ZipReadme, QuotesTheAnswersThatTheProgramsPrint) {
    const std::string readme = lf_lines(read_file(WINDOWS_README), "README.txt");
    const std::vector<QuotedRun> runs = quoted_answers(readme);
    ASSERT_FALSE(runs.empty()) << "README.txt quotes no --help or --version run";
    const Layout layout;
    for (const QuotedRun& run_quoted : runs) {
        const Command program = run_quoted.program == "belcade" ? layout.belcade() : layout.ostrum();
        const Outcome outcome = run(with_args(program, {run_quoted.option}));
        const std::string name = run_quoted.program + ".exe " + run_quoted.option;
        EXPECT_EQ(outcome.out, run_quoted.out) << name;
        EXPECT_EQ(outcome.err, "") << name;
        EXPECT_EQ(outcome.status, 0) << name;
    }
}

}  // namespace
