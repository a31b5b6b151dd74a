// The Windows programs with each other and with the Linux ones as their peers: belcade.exe serves ostrum.exe and the
// Linux ostrum, and ostrum.exe talks to the Linux belcade, each side printing what it prints with a peer of its own
// kind, over the key exchange group that the ServerHello on the wire names.

#include "expected_exchange.h"
#include "harness.h"
#include "loopback_recorder.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <cstdint>
#include <ostream>

using namespace support;

namespace {

// The Windows programs carry OpenSSL 3.5, whose first choice is the hybrid group; a pairing with this system's
// programs, which run with their library's defaults (the tests' own configuration, whatever the machine's says), gets
// it only where this system's library offers it too (3.5 on), and X25519 otherwise.
constexpr std::uint16_t kWithThisSystem = OPENSSL_VERSION_NUMBER >= 0x30500000L ? kX25519MLKEM768 : kX25519;

struct CrossCase {
    const char* name;
    bool windows_server;
    bool windows_client;
    std::uint16_t group;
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
    const LoopbackRecorder wire;
    Child server(row.windows_server ? layout.belcade() : Command{HOST_BELCADE, {}, layout.server_dir()});
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(row.windows_client ? layout.ostrum() : Command{HOST_OSTRUM, {}, layout.client_dir()});
    const Outcome served = server.wait();

    expect_exchange(client, served, kTls13Cipher);
    EXPECT_EQ(group_name(server_hello_group(wire.sent_by_exchange_port())), group_name(row.group));
}

INSTANTIATE_TEST_SUITE_P(Pairs, CrossSystem,
                         testing::Values(CrossCase{"belcade_exe_with_ostrum_exe", true, true, kX25519MLKEM768},
                                         CrossCase{"belcade_exe_with_linux_ostrum", true, false, kWithThisSystem},
                                         CrossCase{"linux_belcade_with_ostrum_exe", false, true, kWithThisSystem}),
                         [](const testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

}  // namespace
