// What a reader of the programs' standard output gets, as lines or as the JSON document: a report that cannot be
// written ends the run with status 74 and the reason on standard error, standard streams closed at start take no part
// in the exchange, and a run killed while it waits on its peer has already written every line it printed.

#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "held_descriptor.h"
#include "report_document.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <memory>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

using namespace support;

namespace {

// Where a standard stream of the program under test goes.
enum class Stream { captured, full_device, closed, pipe_without_reader, file_over_size_limit };

// Puts the stream in place on the command; what it opens stays open in held until the case ends.
void direct(Command& command, int descriptor, Stream stream, std::vector<HeldDescriptor>& held) {
    int source = kClosed;
    if (stream == Stream::captured) {
        return;
    }
    if (stream == Stream::full_device) {
        held.emplace_back(open("/dev/full", O_WRONLY | O_CLOEXEC));
        source = held.back().fd();
    } else if (stream == Stream::file_over_size_limit) {
        held.emplace_back(open(fs::temp_directory_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        source = held.back().fd();
    } else if (stream == Stream::pipe_without_reader) {
        held.push_back(pipe_without_reader());
        source = held.back().fd();
        ASSERT_GE(source, 0) << "no pipe";
    }
    ASSERT_NE(source == kClosed, stream != Stream::closed);
    command.descriptors.emplace_back(descriptor, source);
}

struct StreamCase {
    const char* name;
    Program program;  // the program under test; the other one is its peer, run as usual
    Stream in, out, err;
    std::string err_pattern;  // for the whole of the captured standard error
    int status;
    RunsOn runs{};
};

void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }

class ReportStream : public PortTest<testing::TestWithParam<std::tuple<StreamCase, Form>>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

// The exchange on the wire goes on as usual whatever happens to the report: the peer's lines and status say so.
TEST_P(ReportStream, EndsWithTheStatusOfItsReport) {
    const auto& [row, form] = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(row.runs);
    std::vector<HeldDescriptor> held;
    Command tested = in_form(command_of(layout, row.program), form);
    direct(tested, 0, row.in, held);
    direct(tested, 1, row.out, held);
    direct(tested, 2, row.err, held);
    if (row.out == Stream::file_over_size_limit) tested = under_file_size_limit(tested);

    Outcome outcome, peer;
    ASSERT_NO_FATAL_FAILURE(run_with_pair_peer(tested, row.program, layout, kRunLimit, outcome, peer));

    EXPECT_TRUE(whole_match(outcome.err, row.err_pattern)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    if (row.out == Stream::captured && form == Form::json) {
        const nlohmann::json report = report_document(outcome.out);
        EXPECT_EQ(report["status"], row.status);
        EXPECT_EQ(report["received"]["text"], row.program == Program::belcade ? kMessage : kReply);
    } else if (row.out == Stream::captured) {
        if (row.program == Program::belcade) {
            expect_connection_then(outcome.out, served_exchange(kTls13Cipher));
        } else {
            EXPECT_EQ(outcome.out, ostrum_exchange(kTls13Cipher));
        }
    } else {
        EXPECT_EQ(outcome.out, "");
    }
    if (row.program == Program::belcade) {
        EXPECT_EQ(peer.out, ostrum_exchange(kTls13Cipher));
    } else {
        expect_connection_then(peer.out, served_exchange(kTls13Cipher));
    }
    EXPECT_EQ(peer.err, "");
    EXPECT_EQ(peer.status, 0);
}

constexpr Stream kCaptured = Stream::captured;
const std::string kNothing;

INSTANTIATE_TEST_SUITE_P(
    Streams, ReportStream,
    testing::Combine(
        testing::Values(
            StreamCase{"belcade_output_to_a_full_device", Program::belcade, kCaptured, Stream::full_device, kCaptured,
                       "standard output: No space left on device\n", 74},
            StreamCase{"ostrum_output_to_a_full_device", Program::ostrum, kCaptured, Stream::full_device, kCaptured,
                       "standard output: No space left on device\n", 74},
            StreamCase{"belcade_output_closed", Program::belcade, kCaptured, Stream::closed, kCaptured,
                       "standard output: Bad file descriptor\n", 74},
            // The socket would otherwise take descriptor 1 and the report would go into the TLS stream.
            StreamCase{"ostrum_output_closed", Program::ostrum, kCaptured, Stream::closed, kCaptured,
                       "standard output: Bad file descriptor\n", 74},
            StreamCase{"belcade_output_to_a_pipe_without_reader", Program::belcade, kCaptured,
                       Stream::pipe_without_reader, kCaptured, "standard output: " + system_text(kBrokenPipe) + "\n",
                       74},
            StreamCase{"ostrum_output_to_a_pipe_without_reader", Program::ostrum, kCaptured,
                       Stream::pipe_without_reader, kCaptured, "standard output: " + system_text(kBrokenPipe) + "\n",
                       74},
            StreamCase{"belcade_output_over_the_file_size_limit", Program::belcade, kCaptured,
                       Stream::file_over_size_limit, kCaptured, "standard output: File too large\n", 74,
                       kFileSizeLimit},
            StreamCase{"ostrum_output_over_the_file_size_limit", Program::ostrum, kCaptured,
                       Stream::file_over_size_limit, kCaptured, "standard output: File too large\n", 74,
                       kFileSizeLimit},
            StreamCase{"belcade_output_and_error_closed", Program::belcade, kCaptured, Stream::closed, Stream::closed,
                       kNothing, 74, kSeveralStreamsClosed},
            StreamCase{"belcade_error_closed", Program::belcade, kCaptured, kCaptured, Stream::closed, kNothing, 0},
            StreamCase{"ostrum_error_closed", Program::ostrum, kCaptured, kCaptured, Stream::closed, kNothing, 0},
            StreamCase{"belcade_input_closed", Program::belcade, Stream::closed, kCaptured, kCaptured, kNothing, 0},
            StreamCase{"ostrum_input_closed", Program::ostrum, Stream::closed, kCaptured, kCaptured, kNothing, 0}),
        testing::ValuesIn(kForms)),
    [](const testing::TestParamInfo<std::tuple<StreamCase, Form>>& info) {
        return named_in(std::get<0>(info.param).name, std::get<1>(info.param));
    });

// A run whose peer stalls, then ended by a signal as `timeout` ends it.
struct StallCase {
    const char* name;
    Program program;
    const char* script;        // the scripted peer's, which waits for the program to end
    std::string out;           // every line the program has printed while it waits, its peer's port shown as kPortShown
    std::string peer_stalled;  // what the peer has printed once it waits, so that the program waits too
    std::string peer_saw;      // a pattern for the peer's own report, once the program has gone
};

void PrintTo(const StallCase& row, std::ostream* os) { *os << row.name; }

// The peer waits this long at most at a time; the lines must be out well before.
constexpr auto kPatience = kPeerPatience;

class StalledRun : public PortTest<testing::TestWithParam<StallCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_P(StalledRun, LeavesEveryLinePrinted) {
    const StallCase& row = GetParam();
    const fs::path report = layout.root() / "report";
    const HeldDescriptor file{open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    ASSERT_GE(file.fd(), 0);

    std::unique_ptr<Child> peer, program;
    Command tested = command_of(layout, row.program);
    tested.descriptors.emplace_back(1, file.fd());
    if (row.program == Program::belcade) {
        program = std::make_unique<Child>(tested);
        ASSERT_TRUE(wait_for_listener(*program, kPort));
        peer = std::make_unique<Child>(scripted_peer_for(row.program, row.script));
    } else {
        peer = std::make_unique<Child>(scripted_peer_for(row.program, row.script));
        ASSERT_TRUE(wait_for_listener(*peer, kPort));
        program = std::make_unique<Child>(tested);
    }

    const auto printed = [&] {
        const std::string text = read_file(report);
        return port_shown_as(tested.crlf_lines ? lf_lines(text, "standard output") : text, kPortShown);
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto stalled = [&] { return printed().size() >= row.out.size() && peer->printed() == row.peer_stalled; };
    while (!stalled() && program->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(program->running()) << "ended before it was killed: " << program->wait().err;
    kill(program->pid(), SIGTERM);
    const Outcome ended = program->wait(kRunLimit);
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(printed(), row.out);
    EXPECT_EQ(ended.err, "");
    const Outcome peer_outcome = peer->wait(2 * kPatience);
    EXPECT_TRUE(whole_match(peer_outcome.out, row.peer_saw)) << peer_outcome.out;
    EXPECT_EQ(peer_outcome.status, 0) << peer_outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledRun,
    testing::Values(
        // The docs' own pattern, timeout 30 belcade >belcade.out, with a peer that connects and says nothing.
        StallCase{"belcade_before_the_handshake", Program::belcade, "connect-then-wait", kConnectionShown, "",
                  "end: end of stream\n"},
        StallCase{"belcade_before_the_message", Program::belcade, "handshake-then-wait",
                  kConnectionShown + served_secured(kTls13Cipher), "handshake: done\n",
                  "handshake: done\nend: end of stream without close alert\n"},
        StallCase{
            "ostrum_before_the_answer", Program::ostrum, "read-then-wait", ostrum_reported(kTls13Cipher),
            "handshake: done\nmessage: 12 bytes 'Hello World!'\n",
            // Killed before it has read the session tickets, ostrum's end is a reset.
            "handshake: done\nmessage: 12 bytes 'Hello World!'\nend: (end of stream without close alert|reset)\n"}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
