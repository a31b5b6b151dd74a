// The programs leave the library's configuration to the library: the file that OPENSSL_CONF names can change what is
// negotiated, and one that the library cannot use stops each program at its context step.

#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

using namespace harness;
using namespace failures;

namespace {

const char* const kChachaOnly =
    "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
    "[tls]\nCiphersuites = TLS_CHACHA20_POLY1305_SHA256\n";
const char* const kUnknownRandomGenerator =
    "openssl_conf = conf\n[conf]\nrandom = rand\n[rand]\nrandom = NO-SUCH-DRBG\n";

// The command with OPENSSL_CONF naming a file of the given contents in the run layout.
Command configured(Command command, const Layout& layout, const std::string& contents) {
    const fs::path file = layout.root() / "openssl.cnf";
    std::ofstream(file, std::ios::trunc) << contents;
    command.env = {"OPENSSL_CONF=" + file.string()};
    return command;
}

using LibraryConfiguration = PortTest<>;

TEST_F(LibraryConfiguration, CipherSuitesComeFromTheFile) {
    layout.install_default_credentials();
    Child server(configured(layout.belcade(), layout, kChachaOnly));
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(configured(layout.ostrum(), layout, kChachaOnly), kRunLimit);
    const Outcome served = server.wait(kRunLimit);

    expect_exchange(client, served, "TLS_CHACHA20_POLY1305_SHA256");
}

struct ConfiguredCase {
    const char* name;
    bool server;      // belcade when true, ostrum otherwise
    std::string err;  // pattern for the whole of standard error
    int status;
};

void PrintTo(const ConfiguredCase& row, std::ostream* os) { *os << row.name; }

class UnusableConfiguration : public PortTest<testing::TestWithParam<ConfiguredCase>> {};

// Neither program gets as far as the network: each reports its context failure in the library's lines.
TEST_P(UnusableConfiguration, EndsAtTheContextStep) {
    const ConfiguredCase& row = GetParam();
    layout.install_default_credentials();
    const Outcome outcome =
        run(configured(row.server ? layout.belcade() : layout.ostrum(), layout, kUnknownRandomGenerator), kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(RandomGenerator, UnusableConfiguration,
                         testing::Values(ConfiguredCase{"belcade", true, library_errors("unable to fetch drbg"), 2},
                                         ConfiguredCase{"ostrum", false, library_errors("unable to fetch drbg"), 1}),
                         [](const testing::TestParamInfo<ConfiguredCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
