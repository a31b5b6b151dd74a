// The Windows cases share one wineserver, which holds the sockets of every Windows program it serves, so it must live
// where the cases' network is: this process claims its exchange network first (a network namespace of its own, or its
// turn on the shared loopback) and only then starts the server, after ending any left by an earlier run. It stays up
// for the whole run (a new program racing a server on its way out fails to start) and no longer.
//
// When Wine's own start-up fails, Wine ends with status 1, the status of several of the programs' failing steps, and
// with no more than its own line on standard error, or none at all when the wineserver goes away under it: the harness
// reports such a run as Wine's failure, never as the program's status (support::Child).

#include "harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

class WineSession : public testing::Environment {
public:
    void SetUp() override {
        support::claim_exchange_network();
        end_wineserver();
        support::run(support::Command{WINESERVER_COMMAND, {"--persistent"}});
    }
    void TearDown() override { end_wineserver(); }

private:
    static void end_wineserver() {
        support::run(support::Command{WINESERVER_COMMAND, {"-k"}});
        support::run(support::Command{WINESERVER_COMMAND, {"-w"}});
    }
};

const testing::Environment* const kWineSession = testing::AddGlobalTestEnvironment(new WineSession);

// A Wine prefix that is a file: Wine refuses it before it starts the program.
TEST(WineStart, ThatFailsIsToldApartFromTheProgramsStatus) {
    const support::Layout layout;
    const support::fs::path not_a_prefix = layout.root() / "not-a-prefix";
    std::ofstream(not_a_prefix) << "a file\n";
    support::Command command = support::with_args(layout.belcade(), {"--certs"});
    command.env.emplace_back("WINEPREFIX=" + not_a_prefix.string());
    support::Outcome outcome;
    EXPECT_NONFATAL_FAILURE(outcome = support::run(command), "Wine's own start-up failed");
    EXPECT_EQ(outcome.status, -1);
    // Under load Wine has been seen to end so with nothing on standard error at all.
    const std::string refusal = "wine: cannot use directory " + not_a_prefix.string() + " : Not a directory\n";
    EXPECT_TRUE(outcome.err.empty() || outcome.err == refusal) << outcome.err;
}

}  // namespace
