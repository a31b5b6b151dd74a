// The Windows cases share one wineserver, which holds the sockets of every Windows program it serves, so it must live
// where the cases' network is: this process claims its exchange network first (a network namespace of its own, or its
// turn on the shared loopback) and only then starts the server, after ending any left by an earlier run. It stays up
// for the whole run (a new program racing a server on its way out fails to start) and no longer.

#include "harness.h"

#include <gtest/gtest.h>

namespace {

class WineSession : public testing::Environment {
public:
    void SetUp() override {
        harness::claim_exchange_network();
        end_wineserver();
        harness::run(harness::Command{WINESERVER_COMMAND, {"--persistent"}});
    }
    void TearDown() override { end_wineserver(); }

private:
    static void end_wineserver() {
        harness::run(harness::Command{WINESERVER_COMMAND, {"-k"}});
        harness::run(harness::Command{WINESERVER_COMMAND, {"-w"}});
    }
};

const testing::Environment* const kWineSession = testing::AddGlobalTestEnvironment(new WineSession);

}  // namespace
