// The Windows cases share one wineserver, which holds the sockets of every Windows program it serves: it is started
// here, from inside this process's network namespace, after any server left by an earlier run has been ended, and it
// stays up for the whole run (a new program racing a server on its way out fails to start) and no longer.

#include "harness.h"

#include <gtest/gtest.h>

namespace {

class WineSession : public testing::Environment {
public:
    void SetUp() override {
        end_wineserver();
        harness::run(harness::Command{WINESERVER_COMMAND, {"--persistent"}, {}, {}, {}});
    }
    void TearDown() override { end_wineserver(); }

private:
    static void end_wineserver() {
        harness::run(harness::Command{WINESERVER_COMMAND, {"-k"}, {}, {}, {}});
        harness::run(harness::Command{WINESERVER_COMMAND, {"-w"}, {}, {}, {}});
    }
};

const testing::Environment* const kWineSession = testing::AddGlobalTestEnvironment(new WineSession);

}  // namespace
