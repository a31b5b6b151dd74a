// ostrum's failing runs, each with its exact output and status, told as lines and as the JSON document, and, where a
// server took part, how the server's side of that run ended.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "report_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace support;

namespace {

struct ClientCase {
    const char* name;
    const char* served;  // the variant credential file belcade serves; nullptr when no server runs
    fs::path anchor;     // the file installed as certs/ca.pem; empty for none
    int socket_error;    // the error number socket() fails with; 0 when it works
    std::string out;
    std::string err;  // pattern for the whole of standard error
    int status;
    std::string server_err;  // pattern for the whole of the server's standard error
    int server_status;
    std::string diagnosis{};  // the line in which the troubleshooting recipe names the cause; empty when not run
    RunsOn runs{};
    std::vector<std::string> args{};         // ostrum's options
    std::vector<std::string> served_args{};  // belcade's options
    fs::path client_credential{};            // the file installed as certs/client.pem; empty for none
};

void PrintTo(const ClientCase& row, std::ostream* os) { *os << row.name; }

// ostrum with every socket() failing with the error number.
Command with_failing_socket(Command command, int error) {
    return preloaded(std::move(command), FAIL_SOCKET_LIBRARY, {"FAIL_SOCKET_ERRNO=" + std::to_string(error)});
}

// The troubleshooting recipe, from ostrum's working directory: openssl verify checks the server's file, with the
// certificates that follow its first, as ostrum checks what belcade sends.
Command verify_recipe(const Layout& layout) {
    return Command{OPENSSL_COMMAND,
                   {"verify", "-CAfile", "../certs/ca.pem", "-untrusted", "../certs/server.pem", "-verify_ip",
                    "127.0.0.1", "../certs/server.pem"},
                   layout.client_dir()};
}

// The failed steps that the JSON document may name: socket creation, the connect without a server, the trust anchor's
// load, the client credential's three steps (statuses 6, 7 and 8), a server's refusal of the client's certificate
// after ostrum's handshake (met by the write or the read), or else the handshake.
std::vector<std::string> failed_steps_of(const ClientCase& row) {
    if (row.socket_error != 0) return {"socket"};
    if (row.anchor.empty()) return {"SSL_CTX_load_verify_locations"};
    if (row.status == 6) return {"SSL_CTX_use_certificate_chain_file"};
    if (row.status == 7) return {"SSL_CTX_use_PrivateKey_file"};
    if (row.status == 8) return {"SSL_CTX_check_private_key"};
    if (row.served == nullptr) return {"connect"};
    if (!row.served_args.empty() && row.served_args.front() == "--require-client-cert")
        return {"SSL_write", "SSL_read"};
    return {"SSL_connect"};
}

class ClientFailure : public PortTest<testing::TestWithParam<std::tuple<ClientCase, Form>>> {};

TEST_P(ClientFailure, EndsWithItsReport) {
    const auto& [row, form] = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(row.runs);
    const bool over_ipv6 = gives_ipv6_address(row.args);
    if (over_ipv6) SKIP_WITHOUT_IPV6_LOOPBACK();
    if (!row.anchor.empty()) {
        fs::copy_file(row.anchor, layout.certs() / "ca.pem");
    }
    if (!row.client_credential.empty()) {
        fs::copy_file(row.client_credential, layout.certs() / "client.pem");
    }
    std::unique_ptr<Child> server;
    if (row.served != nullptr) {
        fs::copy_file(variant_pki_dir() / row.served, layout.certs() / "server.pem");
        server = std::make_unique<Child>(with_args(layout.belcade(), row.served_args));
        ASSERT_TRUE(wait_for_listener(*server, kPort));
    }
    const Command ostrum = with_args(layout.ostrum(), row.args);
    const Command client =
        in_form(row.socket_error != 0 ? with_failing_socket(ostrum, row.socket_error) : ostrum, form);

    const Outcome outcome = run(client, kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    expect_failure_told(outcome, form, row.out, failed_steps_of(row));
    EXPECT_TRUE(whole_match(outcome.err, in_layout(row.err, layout))) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);

    if (server != nullptr) {
        const Outcome served = server->wait(kRunLimit);
        EXPECT_TRUE(whole_match(served.out, over_ipv6 ? kIpv6ConnectionLine + "\n" : kAnyConnectionLine)) << served.out;
        EXPECT_TRUE(whole_match(served.err, row.server_err)) << served.err;
        EXPECT_EQ(served.status, row.server_status);
    }
    // The document keeps the verdict that the recipe's openssl verify names, "error <code> at <depth> ...".
    if (form == Form::json && !row.diagnosis.empty()) {
        const nlohmann::json verification = report_document(outcome.out)["verification"];
        ASSERT_TRUE(verification.is_object()) << outcome.out;
        EXPECT_EQ("error " + std::to_string(verification["code"].get<int>()) + " at",
                  row.diagnosis.substr(0, row.diagnosis.find(" at") + 3));
    }
    if (!row.diagnosis.empty()) {
        const Outcome verdict = run(verify_recipe(layout), kRunLimit);
        EXPECT_EQ(verdict.out, "");
        EXPECT_TRUE(whole_match(
            verdict.err, "[^\n]+\n" + row.diagnosis + "\nerror \\.\\./certs/server\\.pem: verification failed\n"))
            << verdict.err;
        EXPECT_EQ(verdict.status, 2);
    }
}

const std::string kVerifyFailed = library_errors("certificate verify failed");
const std::string kClientCredential = "client.pem";
const RunsOn kEitherSystem{};
const std::vector<std::string> kNoOptions;
const std::vector<std::string> kClientCert{"--client-cert"};
const std::vector<std::string> kRequireClientCert{"--require-client-cert"};
const std::vector<std::string> kOnIpv6Loopback{"--address", "::1"};
const std::vector<std::string> kServerNameNotInCertificate{"--server-name", "belcade.example"};
// What ostrum prints of a server that sends chained.pem before the server refuses ostrum's certificate.
const std::string kChainedServerReported = ostrum_reported(kTls13Cipher, "/O=Belcade Test/CN=belcade chained server",
                                                           "/O=Belcade Test/CN=Belcade Test Intermediate CA");
const fs::path kOurCa = test_pki_dir() / "ca.pem";
const fs::path kNoAnchor;
const RunsOn kPreloadedSocket = linux_only(
    "a preloaded Linux library cannot reach a Windows program's socket(); the stand-in ws2_32.dll covers "
    "the path there");
// belcade refuses the certificate with its alert and ends, and ostrum's unread message turns that end into a reset.
const RunsOn kAlertThenReset =
    linux_only("under Wine the reset can reach ostrum.exe before the alert it follows is read, and the alert is lost");

INSTANTIATE_TEST_SUITE_P(
    Runs, ClientFailure,
    testing::Combine(
        testing::Values(
            ClientCase{"no_server", nullptr, kOurCa, 0, "", socket_report("connect", kConnectionRefused), 1, "", 0},
            ClientCase{"socket_out_of_descriptors", nullptr, kOurCa, 24, "24\n", "", 24, "", 0, "", kPreloadedSocket},
            ClientCase{"socket_access_denied", nullptr, kOurCa, 13, "13\n", "", 13, "", 0, "", kPreloadedSocket},
            // An error number that equals another step's status is still told apart by its line on standard output.
            ClientCase{"socket_not_permitted", nullptr, kOurCa, 1, "1\n", "", 1, "", 0, "", kPreloadedSocket},
            ClientCase{"server_from_another_ca", "other-ca/server.pem", kOurCa, 0, "", kVerifyFailed, 2,
                       refused_by_client("unknown ca"), 2,
                       "error 20 at 0 depth lookup: unable to get local issuer certificate"},
            ClientCase{"server_without_ip_name", "no-ip.pem", kOurCa, 0, "", kVerifyFailed, 2,
                       refused_by_client("bad certificate"), 2, "error 64 at 0 depth lookup: IP address mismatch"},
            ClientCase{"server_certificate_expired", "expired.pem", kOurCa, 0, "", kVerifyFailed, 2,
                       refused_by_client("certificate expired"), 2,
                       "error 10 at 0 depth lookup: certificate has expired"},
            // A certificate from an intermediate verifies only when the server sends that intermediate after it.
            ClientCase{"server_withholding_its_intermediate", "chained-without-intermediate.pem", kOurCa, 0, "",
                       kVerifyFailed, 2, refused_by_client("unknown ca"), 2,
                       "error 20 at 0 depth lookup: unable to get local issuer certificate"},
            // With an intermediate sent, the missing issuer is the intermediate's, one step up the chain.
            ClientCase{"chain_from_a_root_not_trusted", "chained.pem", variant_pki_dir() / "other-ca" / "ca.pem", 0, "",
                       kVerifyFailed, 2, refused_by_client("unknown ca"), 2,
                       "error 20 at 1 depth lookup: unable to get local issuer certificate"},
            // The trust anchor must hold the root: an intermediate alone does not end the chain.
            ClientCase{"trust_anchor_is_the_intermediate_alone", "chained.pem",
                       variant_pki_dir() / "intermediate-ca.pem", 0, "", kVerifyFailed, 2,
                       refused_by_client("unknown ca"), 2,
                       "error 2 at 1 depth lookup: unable to get issuer certificate"},
            ClientCase{"no_trust_anchor", nullptr, kNoAnchor, 0, "",
                       unusable_credential("ca.pem", "client", "No such file or directory") +
                           library_errors("No such file or directory:.*calling fopen\\(" + credential_path("ca\\.pem") +
                                          ", rb?\\)"),
                       3, "", 0},
            // The client credential (--client-cert): each of its three steps has its status and names the path first.
            ClientCase{"no_client_credential", nullptr, kOurCa, 0, "",
                       unusable_credential(kClientCredential, "client", "No such file or directory"), 6, "", 0, "",
                       kEitherSystem, kClientCert},
            ClientCase{"client_credential_without_certificate", nullptr, kOurCa, 0, "",
                       unusable_credential(kClientCredential, "client", "no certificate could be loaded") +
                           library_errors("no start line"),
                       6, "", 0, "", kEitherSystem, kClientCert, kNoOptions, variant_pki_dir() / "key-only.pem"},
            ClientCase{"client_credential_without_key", nullptr, kOurCa, 0, "",
                       unusable_credential(kClientCredential, "client", "no private key could be loaded") +
                           library_errors("SSL_CTX_use_PrivateKey_file"),
                       7, "", 0, "", kEitherSystem, kClientCert, kNoOptions, variant_pki_dir() / "cert-only.pem"},
            ClientCase{"client_credential_with_another_key_of_the_same_type", nullptr, kOurCa, 0, "",
                       unusable_credential(kClientCredential, "client", "no private key could be loaded") +
                           library_errors("key values mismatch"),
                       7, "", 0, "", kEitherSystem, kClientCert, kNoOptions, variant_pki_dir() / "other-ec-key.pem"},
            ClientCase{"client_credential_with_a_key_of_another_type", nullptr, kOurCa, 0, "",
                       unusable_credential(kClientCredential, "client",
                                           "the private key does not match the certificate public key"),
                       8, "", 0, "", kEitherSystem, kClientCert, kNoOptions, variant_pki_dir() / "rsa-key.pem"},
            // Over TLS 1.3 the server judges the client's certificate after ostrum's handshake has ended.
            ClientCase{"client_certificate_from_another_ca", "chained.pem", kOurCa, 0, kChainedServerReported,
                       refused_by_server("unknown ca"), 2, library_errors("certificate verify failed"), 2, "",
                       kAlertThenReset, kClientCert, kRequireClientCert, variant_pki_dir() / "other-ca" / "client.pem"},
            ClientCase{"no_client_certificate_for_a_server_that_requires_one", "chained.pem", kOurCa, 0,
                       kChainedServerReported, refused_by_server("certificate required"), 2,
                       library_errors("peer did not return a certificate"), 2, "", kAlertThenReset, kNoOptions,
                       kRequireClientCert},
            // Given an address, the certificate must name it as an IP address.
            ClientCase{"server_without_the_ipv6_address_given", "no-ip.pem", kOurCa, 0, "", kVerifyFailed, 2,
                       refused_by_client("bad certificate"), 2, "", kEitherSystem, kOnIpv6Loopback, kOnIpv6Loopback},
            // Given a server name, the certificate must give it as a DNS name.
            ClientCase{"server_name_not_in_the_certificate", "chained.pem", kOurCa, 0, "", kVerifyFailed, 2,
                       refused_by_client("bad certificate"), 2, "", kEitherSystem, kServerNameNotInCertificate}),
        testing::ValuesIn(kForms)),
    [](const testing::TestParamInfo<std::tuple<ClientCase, Form>>& info) {
        return named_in(std::get<0>(info.param).name, std::get<1>(info.param));
    });

class SocketOption : public PortTest<> {};

// A socket option that the system refuses (SO_REUSEADDR for belcade, TCP_NODELAY for ostrum) ends either program
// with the setsockopt report and status 1, before it reaches its peer.
TEST_F(SocketOption, RefusedEndsWithItsReport) {
    SKIP_UNLESS_IT_RUNS_HERE(kPreloadedSocket);
    layout.install_default_credentials();
    for (const Command& program : {layout.belcade(), layout.ostrum()}) {
        const Outcome outcome =
            run(preloaded(program, FAIL_SOCKET_LIBRARY,
                          {"FAIL_SOCKET_CALL=setsockopt", "FAIL_SOCKET_ERRNO=" + std::to_string(ENOPROTOOPT)}),
                kRunLimit);
        ASSERT_FALSE(outcome.timed_out) << program.program << " still running after the run limit";
        EXPECT_EQ(outcome.out, "") << program.program;
        EXPECT_EQ(outcome.err, socket_report("setsockopt", {ENOPROTOOPT, 0})) << program.program;
        EXPECT_EQ(outcome.status, kStatusSocket) << program.program;
    }
}

}  // namespace
