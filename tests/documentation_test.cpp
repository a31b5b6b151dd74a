// The pages document the interface that the programs have and the tests expect: every option that a program's --help
// lists is in its man page's SYNOPSIS and OPTIONS, with no other, and in the README; the statuses that the tests expect
// are the ones that its man page's EXIT STATUS lists. The options are read from the built
// program's usage, the one list that its option table prints, so that the pages are held to what a user is shown.

#include "documented.h"
#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace support;

namespace {

// One option as the usage lists it: its names (a short form first), and the name of its value, empty for none.
struct Listed {
    std::vector<std::string> names;
    std::string value;
};

// The options of the program's usage, one on each line that starts "  -": "  -h, --help" or "  --port N", then the
// text's column.
std::vector<Listed> listed_options(Program program) {
    const Layout layout;
    const Outcome outcome = run(with_args(command_of(layout, program), {"--help"}));
    EXPECT_EQ(outcome.status, 0);
    static const std::regex kOptionLine("  (?:(-[A-Za-z]), )?(--[a-z][a-z-]*)(?: ([A-Za-z|]+))?  +[^ ].*");
    std::vector<Listed> options;
    for (const std::string& line : lines_of(outcome.out)) {
        std::smatch found;
        if (std::regex_match(line, found, kOptionLine)) {
            Listed option{{}, found[3]};
            if (found[1].matched) option.names.push_back(found[1]);
            option.names.push_back(found[2]);
            options.push_back(option);
        }
    }
    EXPECT_FALSE(options.empty()) << outcome.out;
    return options;
}

std::set<std::string> names_of(const std::vector<Listed>& options) {
    std::set<std::string> names;
    for (const Listed& option : options) names.insert(option.names.begin(), option.names.end());
    return names;
}

// The man page's section of that heading as a reader sees its words: roff's escaped hyphens as hyphens, its font
// changes gone.
std::vector<std::string> section_lines(const std::string& page, const std::string& heading) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + heading;
        } else if (inside) {
            lines.push_back(std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"),
                                               std::regex(R"(\\f[BIRP])"), ""));
        }
    }
    return lines;
}

// The options that the lines name, each a word of its own.
std::set<std::string> options_named(const std::vector<std::string>& lines) {
    static const std::regex kOption("(^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*)");
    std::set<std::string> names;
    for (const std::string& line : lines) {
        for (auto at = std::sregex_iterator(line.begin(), line.end(), kOption); at != std::sregex_iterator(); ++at) {
            names.insert((*at)[2]);
        }
    }
    return names;
}

// The tag lines of the section's entries: the line after each .TP.
std::vector<std::string> entry_tags(const std::vector<std::string>& lines) {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP") tags.push_back(lines[i + 1]);
    }
    return tags;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Where a page documents the options.
enum class Where {
    synopsis,  // the man page's SYNOPSIS names every option of the program, and no other
    entries,   // the man page's OPTIONS has an entry for each, its tag naming the option and its value, and no other
    mention,   // the page names each option in code: `--port N`, `--help`
};

struct PageCase {
    const char* name;
    Program program;
    const char* page;  // under the source tree
    Where where;
};

void PrintTo(const PageCase& row, std::ostream* os) { *os << row.name; }

class Documented : public testing::TestWithParam<PageCase> {};

TEST_P(Documented, EveryOptionThatTheUsageLists) {
    const PageCase& row = GetParam();
    const std::vector<Listed> options = listed_options(row.program);
    const std::string page = read_file(source_dir() / row.page);
    if (row.where == Where::synopsis) {
        EXPECT_EQ(options_named(section_lines(page, "SYNOPSIS")), names_of(options));
    } else if (row.where == Where::entries) {
        const std::vector<std::string> tags = entry_tags(section_lines(page, "OPTIONS"));
        EXPECT_EQ(options_named(tags), names_of(options));
        for (const Listed& option : options) {
            const auto tag = std::find_if(tags.begin(), tags.end(), [&option](const std::string& line) {
                return options_named({line}).count(option.names.back()) != 0;
            });
            if (tag == tags.end() || option.value.empty()) continue;
            EXPECT_TRUE(std::regex_search(lower(*tag), std::regex("[ \"]" + lower(option.value) + "\\b")))
                << option.names.back() << " " << option.value << " in " << *tag;
        }
    } else {
        for (const std::string& name : names_of(options)) {
            EXPECT_TRUE(std::regex_search(page, std::regex("`" + name + "(?![A-Za-z-])"))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, Documented,
    testing::Values(PageCase{"belcade_synopsis", Program::belcade, "man/belcade.1", Where::synopsis},
                    PageCase{"belcade_options", Program::belcade, "man/belcade.1", Where::entries},
                    PageCase{"belcade_in_the_readme", Program::belcade, "README.md", Where::mention},
                    PageCase{"ostrum_synopsis", Program::ostrum, "man/ostrum.1", Where::synopsis},
                    PageCase{"ostrum_options", Program::ostrum, "man/ostrum.1", Where::entries},
                    PageCase{"ostrum_in_the_readme", Program::ostrum, "README.md", Where::mention},
                    PageCase{"belcade_certs_synopsis", Program::belcade_certs, "man/belcade-certs.1", Where::synopsis},
                    PageCase{"belcade_certs_options", Program::belcade_certs, "man/belcade-certs.1", Where::entries},
                    PageCase{"belcade_certs_in_the_readme", Program::belcade_certs, "README.md", Where::mention}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// A status as a page lists it: its number and its entry's text, in one line.
struct Entry {
    int status;
    std::string text;
};

// The numbered entries of the man page's EXIT STATUS: each .TP whose tag is a number, up to the next .TP.
std::vector<Entry> man_page_statuses(const std::string& page) {
    static const std::regex kTag(R"(\.B ([0-9]+))");
    std::vector<Entry> entries;
    const std::vector<std::string> lines = section_lines(page, "EXIT STATUS");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch found;
        if (lines[i] == ".TP" && i + 1 < lines.size() && std::regex_match(lines[i + 1], found, kTag)) {
            entries.push_back({std::stoi(found[1]), ""});
            ++i;
        } else if (lines[i] == ".TP") {
            break;
        } else if (!entries.empty()) {
            entries.back().text += lines[i] + " ";
        }
    }
    return entries;
}

struct StatusPageCase {
    const char* name;
    Program program;
    const char* page;  // the man page, under the source tree
};

void PrintTo(const StatusPageCase& row, std::ostream* os) { *os << row.name; }

class StatusTable : public testing::TestWithParam<StatusPageCase> {};

// The page lists the statuses of the tests' table, in its order and no other numbered one, each entry saying the
// table's words for it.
TEST_P(StatusTable, ListsTheStatusesThatTheTestsExpect) {
    const StatusPageCase& row = GetParam();
    const std::string page = read_file(source_dir() / row.page);
    const std::vector<Entry> entries = man_page_statuses(page);
    const std::vector<ListedStatus> expected =
        row.program == Program::belcade
            ? std::vector<ListedStatus>(std::begin(kBelcadeStatuses), std::end(kBelcadeStatuses))
        : row.program == Program::ostrum
            ? std::vector<ListedStatus>(std::begin(kOstrumStatuses), std::end(kOstrumStatuses))
            : std::vector<ListedStatus>(std::begin(kBelcadeCertsStatuses), std::end(kBelcadeCertsStatuses));
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].status, expected[i].status);
        EXPECT_NE(lower(entries[i].text).find(lower(expected[i].words)), std::string::npos)
            << entries[i].status << ": " << entries[i].text << "\nsays no \"" << expected[i].words << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTable,
    testing::Values(StatusPageCase{"belcade_man_page", Program::belcade, "man/belcade.1"},
                    StatusPageCase{"ostrum_man_page", Program::ostrum, "man/ostrum.1"},
                    StatusPageCase{"belcade_certs_man_page", Program::belcade_certs, "man/belcade-certs.1"}),
    [](const testing::TestParamInfo<StatusPageCase>& info) { return std::string(info.param.name); });

}  // namespace
