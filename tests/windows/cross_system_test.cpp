// The Windows programs with the Linux ones as their peers: belcade.exe serves the Linux ostrum, and ostrum.exe talks to
// the Linux belcade, each side printing what it prints with a peer of its own kind.

#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace harness;

namespace {

const char* const kTls13Cipher = "TLS_AES_256_GCM_SHA384";

struct CrossCase {
    const char* name;
    bool windows_server;
    bool windows_client;
};

void PrintTo(const CrossCase& row, std::ostream* os) { *os << row.name; }

class CrossSystem : public PortTest<testing::TestWithParam<CrossCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_P(CrossSystem, CompletesOneExchange) {
    const CrossCase& row = GetParam();
    Child server(row.windows_server ? layout.belcade() : Command{HOST_BELCADE, {}, layout.server_dir(), {}, {}});
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client =
        run(row.windows_client ? layout.ostrum() : Command{HOST_OSTRUM, {}, layout.client_dir(), {}, {}});
    const Outcome served = server.wait();

    expect_exchange(client, served, kTls13Cipher);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CrossSystem,
                         testing::Values(CrossCase{"belcade_exe_with_linux_ostrum", true, false},
                                         CrossCase{"linux_belcade_with_ostrum_exe", false, true}),
                         [](const testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

}  // namespace
