// Where the port tests run: in a network namespace of their own they pass beside a listener on the exchange port of the
// network they were started in and never reach it; where no namespace can be made, or one is asked not to be, they
// share the loopback they are given and take turns on it, saying so once per process. Nothing here binds the
// machine's port: the listener's network is a namespace that its case makes for itself. Asked to share the loopback,
// the cases skip: each would hand that request on to the port tests it starts.

#include "failure_patterns.h"
#include "harness.h"
#include "port_listener.h"
#include "private_network.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

using namespace support;

namespace {

struct NetworkCase {
    const char* name;
    bool beside_listener;  // started from a network namespace of the case's own, where a listener of its own holds the
                           // port
    std::vector<std::string> wrapper;  // what the port tests start under when not beside the listener
    std::string network;               // the value of kNetworkVariable, or empty
    int copies;                        // runs of the port tests side by side in the same network: 1 or 2
    std::string notice;                // pattern for what each copy says on standard error; empty: nothing
};

void PrintTo(const NetworkCase& row, std::ostream* os) { *os << row.name; }

// The line that says a port test shares the loopback, for a reason matching the pattern.
std::string shared_notice(const std::string& reason) {
    const std::string lock = literal(shared_loopback_lock().string());
    return "exchange port: no network namespace of this test's own \\(" + reason +
           "\\); it shares the machine's loopback, taking turns on " + lock + "\n";
}

const std::string kSharedSkip =
    std::string(kNetworkVariable) + "=shared: the port tests share the machine's loopback and take turns on it";

std::size_t count_matches(const std::string& text, const std::string& pattern) {
    const std::regex expression(pattern);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

class PortTestNetwork : public testing::TestWithParam<NetworkCase> {
protected:
    void SetUp() override {
        const char* const asked = std::getenv(kNetworkVariable);
        if (asked != nullptr && std::string(asked) == "shared") GTEST_SKIP() << kSharedSkip;
        const Outcome probe = run({fixture_binary("private_network_run"), {"true"}});
        if (probe.status != 0) {
            GTEST_SKIP() << "no network namespace can be made here (" << probe.err
                         << "): the port tests share the machine's loopback and take turns on it";
        }
        // Denying namespaces takes a user namespace of the case's own, which a chroot, say, may not make.
        const std::vector<std::string>& wrapper = GetParam().wrapper;
        if (!wrapper.empty()) {
            const Outcome wrapped = run(with_args(command_line(wrapper), {"true"}));
            if (wrapped.status != 0) GTEST_SKIP() << "this case's network cannot be made here: " << wrapped.err;
        }
    }
};

TEST_P(PortTestNetwork, PortTestsPassAndSayWhereTheyRan) {
    const NetworkCase& row = GetParam();
    Command command{
        "/bin/sh",
        {"-c", R"("$1" & first=$!; "$1"; second=$?; wait $first; exit $(($? | second)))", "sh", EXCHANGE_TEST_BINARY},
        {},
        {},
        {}};
    if (row.copies == 1) command.args = {"-c", R"(exec "$1")", "sh", EXCHANGE_TEST_BINARY};
    if (!row.wrapper.empty()) {
        command.args.insert(command.args.begin(), command.program.string());
        command.args.insert(command.args.begin(), row.wrapper.begin() + 1, row.wrapper.end());
        command.program = row.wrapper.front();
    }
    if (!row.network.empty()) command.env = {std::string(kNetworkVariable) + "=" + row.network};

    // The listener's network: an outer namespace that the case makes for its process, which ctest runs for this case
    // alone (a run of every case in one process carries on inside it, as the other cases may).
    std::unique_ptr<PortListener> listener;
    if (row.beside_listener) {
        ASSERT_EQ(enter_private_network(), "");
        listener = std::make_unique<PortListener>(kPort);
        ASSERT_TRUE(listener->bound());
    }

    const Outcome outcome = run(command, 120s);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(count_matches(outcome.out, "\\[  PASSED  \\]"), static_cast<std::size_t>(row.copies)) << outcome.out;
    const std::size_t notices = row.notice.empty() ? 0 : static_cast<std::size_t>(row.copies);
    EXPECT_EQ(count_matches(outcome.err, shared_notice(row.notice.empty() ? "[^\n]*" : row.notice)), notices)
        << outcome.err;
    if (listener != nullptr) {
        EXPECT_FALSE(listener->reached());
    }
}

const std::string kRun = fixture_binary("private_network_run").string();

// Run under the shared loopback, every case of the table skips, saying why, and the run passes. The run's output is
// shown with its skip marks defused: ctest would take this case for a skipped one if they reached its output.
TEST(PortTestNetworkShared, EveryCaseSkipsSayingWhy) {
    const Outcome outcome = run({"/proc/self/exe",
                                 {"--gtest_filter=Cases/PortTestNetwork.*"},
                                 {},
                                 {std::string(kNetworkVariable) + "=shared"},
                                 {}},
                                60s);
    const std::string shown = std::regex_replace(outcome.out + outcome.err, std::regex("SKIPPED"), "skipped");
    EXPECT_EQ(outcome.status, 0) << shown;
    EXPECT_EQ(count_matches(outcome.out, literal(kSharedSkip) + "\n"), std::size_t{4}) << shown;
    EXPECT_EQ(count_matches(outcome.out, "\n\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] 4 tests, listed below:\n"),
              std::size_t{1})
        << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortTestNetwork,
    testing::Values(
        NetworkCase{"own_namespace_beside_a_listener_on_the_outer_networks_port", true, {}, "", 1, ""},
        NetworkCase{"namespaces_denied_two_side_by_side_take_turns",
                    false,
                    {kRun, "--deny-namespaces"},
                    "",
                    2,
                    "unshare\\(CLONE_NEW(NET|USER)\\): No space left on device"},
        NetworkCase{
            "shared_on_request_two_side_by_side_take_turns", false, {kRun}, "shared", 2, "BELCADE_TEST_NETWORK=shared"},
        NetworkCase{"given_network_used_as_it_is", false, {kRun}, "given", 1, ""}),
    [](const testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

}  // namespace
