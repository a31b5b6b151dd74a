// The programs leave the library's configuration to the library: the file that OPENSSL_CONF names can change what is
// negotiated, and one that the library cannot use stops each program at its context step. A machine's system-wide
// policy is such a file: the pair follows the machine's own, and crafted ones, in the group it agrees on, and a policy
// that refuses the credentials ends the refusing program at its step with the library's reason.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "loopback_recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>

using namespace support;

namespace {

const char* const kChachaOnly =
    "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
    "[tls]\nCiphersuites = TLS_CHACHA20_POLY1305_SHA256\n";
const char* const kUnknownRandomGenerator =
    "openssl_conf = conf\n[conf]\nrandom = rand\n[rand]\nrandom = NO-SUCH-DRBG\n";

// A system-wide policy as a machine's openssl.cnf sets it: the settings of the library's default TLS section.
std::string policy(const std::string& settings) {
    return "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = policy\n[policy]\n" + settings;
}

// P-384 first, and the ciphers and signature algorithms narrowed, as a strict machine has it.
const std::string kP384First = policy(
    "Groups = P-384:P-521:P-256:X25519\n"
    "CipherString = DEFAULT:!kDHE:!kDHEPSK:!aDSS\n"
    "SignatureAlgorithms = ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:rsa_pss_pss_sha256:RSA-PSS+SHA256:"
    "RSA+SHA256\n");
// 128 bits of security at least: belcade-certs' P-256 and RSA 3072 keys pass, an RSA-2048 key (112 bits) does not.
const std::string kSecurityLevel3 = policy("CipherString = DEFAULT:@SECLEVEL=3\n");

// Where the credentials of a case come from: the build's EC ones, belcade-certs' RSA 3072 set, or the RSA-2048 one.
fs::path ec_credentials() { return test_pki_dir(); }
fs::path rsa_credentials() { return variant_pki_dir() / "rsa"; }
fs::path rsa_2048_credentials() { return variant_pki_dir() / "rsa-2048"; }

void install_credentials(const Layout& layout, const fs::path& dir) {
    layout.write_cert_file("server.pem", read_file(dir / "server.pem"));
    layout.write_cert_file("ca.pem", read_file(dir / "ca.pem"));
}

// The command under the policy: a file of those contents, or without one the machine's own configuration, the file
// that the library reads when OPENSSL_CONF is unset, as a user's run has it.
Command under(Command command, const Layout& layout, const std::string* contents) {
    if (contents == nullptr) {
        command.env = {"OPENSSL_CONF"};
        return command;
    }
    return configured(std::move(command), layout, *contents);
}

// The group that the library itself agrees on between a client and a server of its own under the policy, with the
// layout's credentials; nothing, with the library's lines in the reason, where it agrees on none.
std::optional<std::string> library_group(const Layout& layout, const std::string* contents, std::string& reason) {
    const Outcome agreed =
        run(under(Command{fixture_binary("negotiated_group"),
                          {(layout.certs() / "server.pem").string(), (layout.certs() / "ca.pem").string()}},
                  layout, contents),
            kRunLimit);
    if (agreed.status != 0) {
        reason = agreed.err;
        return std::nullopt;
    }
    return agreed.out.substr(0, agreed.out.find('\n'));
}

struct PolicyCase {
    const char* name;
    const std::string* configuration;  // the policy's file, or nullptr for the machine's own
    fs::path (*credentials)();
    const char* group;  // the group our pair agrees on, or nullptr for the one the library agrees on by itself
};

void PrintTo(const PolicyCase& row, std::ostream* os) { *os << row.name; }

class SystemPolicy : public PortTest<testing::TestWithParam<PolicyCase>> {};

// Both programs under the policy: the exchange, over the group that the ServerHello on the wire names.
TEST_P(SystemPolicy, ThePairAgreesOnItsGroup) {
    const PolicyCase& row = GetParam();
    install_credentials(layout, row.credentials());
    std::string reason;
    const std::optional<std::string> expected =
        row.group != nullptr ? std::optional<std::string>(row.group) : library_group(layout, row.configuration, reason);
    if (!expected) GTEST_SKIP() << "the library agrees on no group under this configuration:\n" << reason;
    std::optional<LoopbackRecorder> wire;
    try {
        wire.emplace();
    } catch (const std::runtime_error& no_recorder) {
        GTEST_SKIP() << "the group on the wire cannot be read: " << no_recorder.what();
    }

    Child server(under(layout.belcade(), layout, row.configuration));
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(under(layout.ostrum(), layout, row.configuration), kRunLimit);
    const Outcome served = server.wait(kRunLimit);

    expect_exchange(client, served, kTls13Cipher);
    EXPECT_EQ(group_name(server_hello_group(wire->sent_by_exchange_port())), *expected);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, SystemPolicy,
    testing::Values(PolicyCase{"machines_own", nullptr, ec_credentials, nullptr},
                    PolicyCase{"p384_first", &kP384First, ec_credentials, "secp384r1"},
                    PolicyCase{"p384_first_rsa_2048", &kP384First, rsa_2048_credentials, "secp384r1"},
                    PolicyCase{"security_level_3", &kSecurityLevel3, ec_credentials, nullptr},
                    PolicyCase{"security_level_3_rsa_3072", &kSecurityLevel3, rsa_credentials, nullptr}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Program under_policy;  // the program that runs under the policy; the other runs under the tests'
    fs::path (*credentials)();
    std::string served_out;
    std::string served_err;  // pattern for the whole of standard error
    int served_status;
    bool client_runs;  // false where belcade never listens
    std::string client_err;
    int client_status;
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class PolicyRefusingTheCredentials : public PortTest<testing::TestWithParam<RefusalCase>> {};

TEST_P(PolicyRefusingTheCredentials, EndsTheRefusingProgramAtItsStep) {
    const RefusalCase& row = GetParam();
    install_credentials(layout, row.credentials());
    const Command server =
        row.under_policy == Program::belcade ? under(layout.belcade(), layout, &kSecurityLevel3) : layout.belcade();
    const Command client =
        row.under_policy == Program::ostrum ? under(layout.ostrum(), layout, &kSecurityLevel3) : layout.ostrum();

    Child served_child(server);
    Outcome client_outcome;
    if (row.client_runs) {
        ASSERT_TRUE(wait_for_listener(served_child, kPort));
        client_outcome = run(client, kRunLimit);
    }
    const Outcome served = served_child.wait(kRunLimit);

    ASSERT_FALSE(served.timed_out) << "still running after the run limit";
    EXPECT_TRUE(whole_match(served.out, row.served_out)) << served.out;
    EXPECT_TRUE(whole_match(served.err, row.served_err)) << served.err;
    EXPECT_EQ(served.status, row.served_status);
    if (row.client_runs) {
        EXPECT_EQ(client_outcome.out, "");
        EXPECT_TRUE(whole_match(client_outcome.err, row.client_err)) << client_outcome.err;
        EXPECT_EQ(client_outcome.status, row.client_status);
    }
}

INSTANTIATE_TEST_SUITE_P(SecurityLevel3, PolicyRefusingTheCredentials,
                         testing::Values(RefusalCase{"belcade_refuses_rsa_2048", Program::belcade, rsa_2048_credentials,
                                                     "", library_errors("ee key too small"), 3, false, "", 0},
                                         RefusalCase{"ostrum_refuses_rsa_2048", Program::ostrum, rsa_2048_credentials,
                                                     kAnyConnectionLine, refused_by_client("bad certificate"), 2, true,
                                                     library_errors("certificate verify failed"), 2}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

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
    Program program;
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
        run(configured(command_of(layout, row.program), layout, kUnknownRandomGenerator), kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(
    RandomGenerator, UnusableConfiguration,
    testing::Values(ConfiguredCase{"belcade", Program::belcade, library_errors("unable to fetch drbg"), 2},
                    ConfiguredCase{"ostrum", Program::ostrum, library_errors("unable to fetch drbg"), 1}),
    [](const testing::TestParamInfo<ConfiguredCase>& info) { return std::string(info.param.name); });

}  // namespace
