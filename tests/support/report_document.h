#pragma once
// The report as --json writes it (docs/report.md): the form a case runs in, and the checks of the documents a run
// wrote, each against docs/report.schema.json with python3's jsonschema.

#include "harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace support {

// How a run tells its report: the lines as each fact arrives, or one JSON document at the end.
enum class Form { lines, json };

inline const Form kForms[] = {Form::lines, Form::json};

inline void PrintTo(Form form, std::ostream* os) { *os << (form == Form::json ? "--json" : "lines"); }

// A case's name in the form: as it was for the lines, with "_json" after it for the document.
inline std::string named_in(const std::string& name, Form form) { return form == Form::json ? name + "_json" : name; }

// The command, with --json for the JSON form.
inline Command in_form(Command command, Form form) {
    return form == Form::json ? with_args(std::move(command), {"--json"}) : command;
}

// The documents of a --json run's standard output, one a line, each checked against the schema: the test fails with
// the validator's words where one is not valid.
inline std::vector<nlohmann::json> report_documents(const std::string& out) {
    const Outcome checked = run(Command{PYTHON3_COMMAND, {REPORT_CHECK, REPORT_SCHEMA}, {}, {}, out});
    EXPECT_EQ(checked.status, 0) << "not valid against the schema:\n" << checked.out << checked.err << "in:\n" << out;
    std::vector<nlohmann::json> documents;
    for (const std::string& line : lines_of(out)) {
        documents.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return documents;
}

// The one document of a --json run that wrote nothing else, valid against the schema; null where there is not one.
inline nlohmann::json report_document(const std::string& out) {
    const std::vector<nlohmann::json> documents = report_documents(out);
    EXPECT_EQ(documents.size(), 1u) << out;
    return documents.size() == 1 ? documents.front() : nlohmann::json();
}

// The bytes of a received.text: each character's code point, U+0000 to U+00FF, is one byte; the test fails at any
// other.
inline std::string bytes_of_text(const std::string& text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else if ((lead == 0xc2 || lead == 0xc3) && at + 1 < text.size()) {
            bytes += static_cast<char>(((lead & 0x1f) << 6) | (static_cast<unsigned char>(text[++at]) & 0x3f));
        } else {
            ADD_FAILURE() << "a character past U+00FF at byte " << at << " of the text";
            return bytes;
        }
    }
    return bytes;
}

// A failed run's standard output in its form: the lines exactly; or one valid document with the run's status, the
// failed step's name and, as its lines, what the program wrote on standard error, which ends it (a pass-phrase prompt
// that the library writes itself comes before them). The step is one of the names given: a peer's refusal that comes
// after the handshake may meet either the write or the read.
inline void expect_failure_told(const Outcome& outcome, Form form, const std::string& lines,
                                const std::vector<std::string>& steps) {
    if (form == Form::lines) {
        EXPECT_EQ(outcome.out, lines);
        return;
    }
    const nlohmann::json report = report_document(outcome.out);
    if (!report.is_object()) return;
    EXPECT_EQ(report["status"], outcome.status);
    ASSERT_TRUE(report["failed_step"].is_object()) << report.dump();
    const std::string step = report["failed_step"]["name"].is_string() ? report["failed_step"]["name"] : "";
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << report.dump();
    std::string told;
    for (const auto& line : report["failed_step"]["lines"]) told += line.get<std::string>() + "\n";
    if (outcome.err.empty()) {
        EXPECT_EQ(told, "");
    } else {
        EXPECT_FALSE(told.empty());
        EXPECT_EQ(outcome.err.substr(outcome.err.size() - std::min(told.size(), outcome.err.size())), told)
            << report.dump();
    }
}

inline void expect_failure_told(const Outcome& outcome, Form form, const std::string& lines, const std::string& step) {
    expect_failure_told(outcome, form, lines, std::vector<std::string>{step});
}

}  // namespace support
