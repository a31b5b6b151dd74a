// Reads each built program with readelf and fails when any of the build's hardening is missing from it.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using namespace support;

namespace {

std::string readelf(const std::vector<std::string>& args, const fs::path& program) {
    Command command{READELF_COMMAND, args};
    command.args.push_back(program.string());
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
}

// For every line that matches the pattern: its first group, or the whole match when it has none.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex line(pattern);
    for (const auto& l : lines_of(text)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) found.push_back(m[m.size() > 1 ? 1 : 0]);
    }
    return found;
}

bool has_line(const std::string& text, const std::string& pattern) { return !matches(text, pattern).empty(); }

// The names of the functions the program takes from shared libraries, without their version suffixes.
std::set<std::string> imported_functions(const fs::path& program) {
    const auto names = matches(readelf({"--dyn-syms", "-W"}, program), R"(\sFUNC\s+\S+\s+\S+\s+UND\s+([^@\s]+))");
    return {names.begin(), names.end()};
}

// The compiler and code-generation switches of the objects linked in from this build, one line per distinct set.
std::vector<std::string> recorded_switches(const fs::path& program) {
    return matches(readelf({"-p", ".GCC.command.line"}, program), R"(^\s*\[\s*[0-9a-f]+\]\s+(.*)$)");
}

// A program as the build made it: its name and where it lies.
struct BuiltProgram {
    const char* name;
    fs::path (*path)();
};

void PrintTo(const BuiltProgram& program, std::ostream* out) { *out << program.name; }

const BuiltProgram kBuiltPrograms[] = {
    {"belcade", belcade_binary}, {"ostrum", ostrum_binary}, {"belcade_certs", belcade_certs_binary}};

class Hardening : public testing::TestWithParam<BuiltProgram> {
protected:
    fs::path program() const { return GetParam().path(); }
};

TEST_P(Hardening, IsPositionIndependentExecutable) {
    EXPECT_TRUE(has_line(readelf({"-hW"}, program()), R"(^\s*Type:\s+DYN\s)"));
    EXPECT_TRUE(has_line(readelf({"-dW"}, program()), R"(\(FLAGS_1\)\s+Flags:.*\bPIE\b)"));
}

TEST_P(Hardening, HasFullRelro) {
    EXPECT_TRUE(has_line(readelf({"-lW"}, program()), R"(^\s*GNU_RELRO\s)"));
    EXPECT_TRUE(has_line(readelf({"-dW"}, program()), R"(\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.*\bNOW\b)"));
}

TEST_P(Hardening, HasNonExecutableStack) {
    const std::string segments = readelf({"-lW"}, program());
    EXPECT_TRUE(has_line(segments, R"(^\s*GNU_STACK\s+(0x[0-9a-f]+\s+){5}RW\s+0x)")) << segments;
}

TEST_P(Hardening, GuardsItsStackFrames) { EXPECT_EQ(imported_functions(program()).count("__stack_chk_fail"), 1u); }

// With fortification every call of the printf family goes through its checked form.
TEST_P(Hardening, CallsFortifiedFunctions) {
    if (!FORTIFIED) GTEST_SKIP() << "fortification needs an optimised build";
    const auto imports = imported_functions(program());
    const std::regex checked_form("__[a-z_]+_chk");
    EXPECT_TRUE(std::any_of(imports.begin(), imports.end(),
                            [&](const std::string& name) { return std::regex_match(name, checked_form); }));
    for (const char* unchecked : {"printf", "fprintf", "sprintf", "snprintf", "vprintf", "vfprintf", "vsnprintf"}) {
        EXPECT_EQ(imports.count(unchecked), 0u) << unchecked << " is called unfortified";
    }
}

// Debian's C start files carry no CET property, so the linker leaves the IBT/SHSTK note off every program on this
// platform; each object of our own says instead that it was built with branch protection and stack probing.
TEST_P(Hardening, EveryObjectWasBuiltHardened) {
    const auto objects = recorded_switches(program());
    ASSERT_FALSE(objects.empty()) << "no object of the program recorded its switches";
    for (const auto& switches : objects) {
        for (const char* required : {"-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection=full"}) {
            EXPECT_NE(switches.find(required), std::string::npos) << required << " missing from: " << switches;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Hardening, testing::ValuesIn(kBuiltPrograms),
                         [](const testing::TestParamInfo<BuiltProgram>& info) { return std::string(info.param.name); });

}  // namespace
