// The Windows cases share one wineserver, which holds the sockets of every Windows program it serves. The first program
// of the run starts it, inside this process's network namespace; a server left by an earlier run is ended first, and
// none outlives the run.

#include "harness.h"

#include <gtest/gtest.h>

namespace {

class WineSession : public testing::Environment {
public:
    void SetUp() override { end_wineserver(); }
    void TearDown() override { end_wineserver(); }

private:
    static void end_wineserver() {
        harness::run(harness::Command{WINESERVER_COMMAND, {"-k"}, {}, {}, {}});
        harness::run(harness::Command{WINESERVER_COMMAND, {"-w"}, {}, {}, {}});
    }
};

const testing::Environment* const kWineSession = testing::AddGlobalTestEnvironment(new WineSession);

}  // namespace
