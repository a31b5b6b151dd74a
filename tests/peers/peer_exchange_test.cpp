// Our pair against the TLS tools people already use (openssl s_client and s_server, gnutls-cli) and against a server
// on GnuTLS, with the build's EC credentials and with an RSA-3072 set, both made by belcade-certs.

#include "documented.h"
#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

using namespace support;

namespace {

const char* const kNothing = "^$";

// When a peer's standard input ends. The command-line tools end their session when it does, s_server even before the
// client's message has arrived, so most exchanges hold it open until the peer is finished.
enum class InputEnd { kHeld, kAfterText };

// A peer reading the given text on standard input, which then ends or stays open until the peer is finished.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& command, const std::string& input, InputEnd end)
        : child_([&] {
              Command peer = command_line(command);
              peer.input = input;
              peer.hold_input = end == InputEnd::kHeld;
              return peer;
          }()) {}

    Child& child() { return child_; }
    // The tools end by themselves once the connection has ended; an input that ended first could cut off what they
    // still had to print of it, so it ends only after that, or after a grace.
    Outcome finish() {
        const auto never_ready = [] { return false; };
        wait_while_running(child_.process(), never_ready, std::chrono::steady_clock::now() + 5s, 5s);
        return child_.wait(5s);
    }

private:
    Child child_;
};

// The credential file belcade serves and the trust anchor its clients check it against.
struct Credentials {
    fs::path server;
    fs::path anchor;
};

Credentials ec() { return {test_pki_dir() / "server.pem", test_pki_dir() / "ca.pem"}; }
Credentials rsa() { return {variant_pki_dir() / "rsa" / "server.pem", variant_pki_dir() / "rsa" / "ca.pem"}; }
Credentials from_other_ca() { return {variant_pki_dir() / "other-ca" / "server.pem", test_pki_dir() / "ca.pem"}; }
Credentials without_ip() { return {variant_pki_dir() / "no-ip.pem", test_pki_dir() / "ca.pem"}; }
// A certificate from an intermediate CA, the intermediate after it; the trust anchor is the root alone.
Credentials chained() { return {variant_pki_dir() / "chained.pem", test_pki_dir() / "ca.pem"}; }

// A client credential for belcade's --require-client-cert: the build's client.pem, one from another CA, or none.
const fs::path kOurClient = test_pki_dir() / "client.pem";
const fs::path kOtherCaClient = variant_pki_dir() / "other-ca" / "client.pem";
const fs::path kNoClientCredential;

std::vector<std::string> s_client(const char* version, const Credentials& credentials,
                                  const fs::path& client = kNoClientCredential,
                                  const std::string& address = kServerAddress) {
    std::vector<std::string> options{version};
    if (!client.empty()) options.insert(options.end(), {"-cert", client.string(), "-key", client.string()});
    return openssl_s_client(OPENSSL_COMMAND, credentials.anchor.string(), options, address);
}

std::vector<std::string> gnutls_cli(const Credentials& credentials, const fs::path& client = kNoClientCredential,
                                    const std::string& address = kServerAddress) {
    std::vector<std::string> options{"--logfile=/dev/null"};
    if (!client.empty()) {
        options.insert(options.end(), {"--x509certfile=" + client.string(), "--x509keyfile=" + client.string()});
    }
    return support::gnutls_cli(GNUTLS_CLI_COMMAND, credentials.anchor.string(), options, address);
}

std::vector<std::string> s_server(const char* version, const std::vector<std::string>& more = {},
                                  const std::string& address = kServerAddress) {
    std::vector<std::string> options{version};
    options.insert(options.end(), more.begin(), more.end());
    return openssl_s_server(OPENSSL_COMMAND, (test_pki_dir() / "server.pem").string(), options, address);
}

// The GnuTLS server on the address, requiring a client certificate from the client CA when one is given.
std::vector<std::string> gnutls_server(const char* priority, const std::string& address = kServerAddress,
                                       const fs::path& client_ca = {}) {
    std::vector<std::string> command{fixture_binary("gnutls_server").string(),
                                     (test_pki_dir() / "server.pem").string(),
                                     kPortText,
                                     priority,
                                     kReply,
                                     address};
    if (!client_ca.empty()) command.push_back(client_ca.string());
    return command;
}

void expect_err(const std::string& err, const std::string& pattern) {
    EXPECT_TRUE(std::regex_search(err, std::regex(pattern))) << "standard error:\n" << err << "\nexpected: " << pattern;
}

// How a peer ends: what its standard error matches, and its status.
struct PeerEnding {
    std::string err;
    int status;
};

struct ClientPeerCase {
    const char* name;
    Credentials credentials;
    std::vector<std::string> peer;
    InputEnd input_end;
    std::string served_after_connection;
    std::string served_err;
    int served_status;
    std::string peer_out;
    std::string peer_err;
    int peer_status;
    RunsOn runs{};
    // Where the peer may also end otherwise, whichever of two events it meets first.
    std::optional<PeerEnding> or_peer_ending{};
    std::vector<std::string> served_args{};  // belcade's options
    std::string connection = kConnectionLine;
};

void PrintTo(const ClientPeerCase& c, std::ostream* os) { *os << c.name; }

class BelcadeWithClientPeer : public PortTest<testing::TestWithParam<ClientPeerCase>> {};

// The clients check our chain and the IP. belcade ends without a close alert, which the tools report as an error unless
// they have closed their own side first.
TEST_P(BelcadeWithClientPeer, ExchangesOneMessage) {
    const ClientPeerCase& c = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(c.runs);
    if (gives_ipv6_address(c.served_args)) SKIP_WITHOUT_IPV6_LOOPBACK();
    layout.write_cert_file("server.pem", read_file(c.credentials.server));
    layout.write_cert_file("ca.pem", read_file(c.credentials.anchor));
    Child server(with_args(layout.belcade(), c.served_args));
    ASSERT_TRUE(wait_for_listener(server, kPort));
    PeerProcess peer(c.peer, kMessage, c.input_end);
    const Outcome served = server.wait(10s);
    const Outcome client = peer.finish();

    expect_connection_then(served.out, c.served_after_connection, c.connection);
    expect_err(served.err, c.served_err);
    EXPECT_EQ(served.status, c.served_status);
    EXPECT_EQ(client.out, c.peer_out);
    const bool other_ending = c.or_peer_ending && client.status == c.or_peer_ending->status;
    const PeerEnding ending = other_ending ? *c.or_peer_ending : PeerEnding{c.peer_err, c.peer_status};
    expect_err(client.err, ending.err);
    EXPECT_EQ(client.status, ending.status);
}

const char* const kSClientCutOff = "unexpected eof while reading";
const RunsOn kEitherSystem{};
const std::optional<PeerEnding> kNoOtherEnding;
const std::vector<std::string> kRequireClientCert{"--require-client-cert"};
const std::vector<std::string> kOnIpv6Loopback{"--address", "::1"};
const std::vector<std::string> kNamingLocalhost{"--server-name", "localhost"};
const std::vector<std::string> kEveryNewOption{"--address", "::1", "--server-name", "localhost", "--client-cert"};
const char* const kGnutlsCliCutOff = "The TLS connection was non-properly terminated";
const RunsOn kGnutlsCliResets = linux_only(
    "gnutls-cli resets the connection right after its alert, and Windows drops received data still unread "
    "when a reset arrives, so whether belcade reads the alert or sees the reset is a race there");

INSTANTIATE_TEST_SUITE_P(
    Clients, BelcadeWithClientPeer,
    testing::Values(
        ClientPeerCase{"s_client_tls13", ec(), s_client("-tls1_3", ec()), InputEnd::kHeld,
                       served_exchange(kTls13Cipher), kNothing, 0, kReply, kSClientCutOff, 1},
        ClientPeerCase{"s_client_tls12", ec(), s_client("-tls1_2", ec()), InputEnd::kHeld,
                       served_exchange(kTls12Cipher), kNothing, 0, kReply, kSClientCutOff, 1},
        ClientPeerCase{"gnutls_cli", ec(), gnutls_cli(ec()), InputEnd::kHeld, served_exchange(kTls13Cipher), kNothing,
                       0, kReply, kGnutlsCliCutOff, 1},
        // gnutls-cli's input ends right after the message. Where it reads that end before belcade's answer and end
        // arrive, it sends its close alert, which belcade leaves unread, and ends cleanly with status 0; where they
        // arrive first (it was held up after sending, under load), it reports the end without a close alert, status 1.
        // The answer arrives either way. The scripted peer's message_and_close_alert_at_once fixes the first order.
        ClientPeerCase{"gnutls_cli_closing_after_message",
                       ec(),
                       gnutls_cli(ec()),
                       InputEnd::kAfterText,
                       served_exchange(kTls13Cipher),
                       kNothing,
                       0,
                       kReply,
                       kNothing,
                       0,
                       {},
                       PeerEnding{kGnutlsCliCutOff, 1}},
        ClientPeerCase{"rsa_s_client_tls13", rsa(), s_client("-tls1_3", rsa()), InputEnd::kHeld,
                       served_exchange(kTls13Cipher), kNothing, 0, kReply, kSClientCutOff, 1},
        ClientPeerCase{"rsa_s_client_tls12", rsa(), s_client("-tls1_2", rsa()), InputEnd::kHeld,
                       served_exchange("ECDHE-RSA-AES256-GCM-SHA384"), kNothing, 0, kReply, kSClientCutOff, 1},
        ClientPeerCase{"rsa_gnutls_cli", rsa(), gnutls_cli(rsa()), InputEnd::kHeld, served_exchange(kTls13Cipher),
                       kNothing, 0, kReply, kGnutlsCliCutOff, 1},
        ClientPeerCase{"chained_s_client_tls13", chained(), s_client("-tls1_3", chained()), InputEnd::kHeld,
                       served_exchange(kTls13Cipher), kNothing, 0, kReply, kSClientCutOff, 1},
        ClientPeerCase{"chained_s_client_tls12", chained(), s_client("-tls1_2", chained()), InputEnd::kHeld,
                       served_exchange(kTls12Cipher), kNothing, 0, kReply, kSClientCutOff, 1},
        // The refusals show that the clients really check the chain and the IP of the cases above.
        ClientPeerCase{"s_client_refuses_other_ca", from_other_ca(), s_client("-tls1_3", from_other_ca()),
                       InputEnd::kHeld, "", "alert unknown ca", 2, "", "unable to get local issuer certificate", 1},
        ClientPeerCase{"s_client_refuses_missing_ip", without_ip(), s_client("-tls1_3", without_ip()), InputEnd::kHeld,
                       "", "alert bad certificate", 2, "", "IP address mismatch", 1},
        ClientPeerCase{"gnutls_cli_refuses_other_ca", from_other_ca(), gnutls_cli(from_other_ca()), InputEnd::kHeld, "",
                       "alert bad certificate", 2, "", "Error in the certificate", 1, kGnutlsCliResets},
        ClientPeerCase{"gnutls_cli_refuses_missing_ip", without_ip(), gnutls_cli(without_ip()), InputEnd::kHeld, "",
                       "alert bad certificate", 2, "", "Error in the certificate", 1, kGnutlsCliResets},
        // belcade --require-client-cert: a client certificate from our CA is reported; none, or one from another CA,
        // fails the handshake with the library's cause, and the client receives the alert.
        ClientPeerCase{"s_client_tls13_with_client_certificate", ec(), s_client("-tls1_3", ec(), kOurClient),
                       InputEnd::kHeld, served_exchange(kTls13Cipher, kTestClientCertificate), kNothing, 0, kReply,
                       kSClientCutOff, 1, kEitherSystem, kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"s_client_tls12_with_client_certificate", ec(), s_client("-tls1_2", ec(), kOurClient),
                       InputEnd::kHeld, served_exchange(kTls12Cipher, kTestClientCertificate), kNothing, 0, kReply,
                       kSClientCutOff, 1, kEitherSystem, kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"s_client_without_client_certificate", ec(), s_client("-tls1_3", ec()), InputEnd::kHeld, "",
                       "peer did not return a certificate", 2, "", "alert certificate required", 1, kEitherSystem,
                       kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"s_client_with_client_certificate_from_another_ca", ec(),
                       s_client("-tls1_3", ec(), kOtherCaClient), InputEnd::kHeld, "", "certificate verify failed", 2,
                       "", "alert unknown ca", 1, kEitherSystem, kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"gnutls_cli_with_client_certificate", ec(), gnutls_cli(ec(), kOurClient), InputEnd::kHeld,
                       served_exchange(kTls13Cipher, kTestClientCertificate), kNothing, 0, kReply, kGnutlsCliCutOff, 1,
                       kEitherSystem, kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"gnutls_cli_without_client_certificate", ec(), gnutls_cli(ec()), InputEnd::kHeld, "",
                       "peer did not return a certificate", 2, "", "A TLS fatal alert has been received", 1,
                       kEitherSystem, kNoOtherEnding, kRequireClientCert},
        ClientPeerCase{"gnutls_cli_with_client_certificate_from_another_ca", ec(), gnutls_cli(ec(), kOtherCaClient),
                       InputEnd::kHeld, "", "certificate verify failed", 2, "", "A TLS fatal alert has been received",
                       1, kEitherSystem, kNoOtherEnding, kRequireClientCert},
        // belcade --address ::1, the clients checking that its certificate names ::1.
        ClientPeerCase{"s_client_over_ipv6", ec(), s_client("-tls1_3", ec(), kNoClientCredential, "::1"),
                       InputEnd::kHeld, served_exchange(kTls13Cipher), kNothing, 0, kReply, kSClientCutOff, 1,
                       kEitherSystem, kNoOtherEnding, kOnIpv6Loopback, kIpv6ConnectionLine},
        ClientPeerCase{"gnutls_cli_over_ipv6", ec(), gnutls_cli(ec(), kNoClientCredential, "::1"), InputEnd::kHeld,
                       served_exchange(kTls13Cipher), kNothing, 0, kReply, kGnutlsCliCutOff, 1, kEitherSystem,
                       kNoOtherEnding, kOnIpv6Loopback, kIpv6ConnectionLine}),
    [](const testing::TestParamInfo<ClientPeerCase>& info) { return std::string(info.param.name); });

struct ServerPeerCase {
    const char* name;
    std::vector<std::string> peer;
    std::string input;
    const char* cipher;
    std::string peer_out;
    std::vector<std::string> ostrum_args{};
    std::string peer_err = kNothing;
};

void PrintTo(const ServerPeerCase& c, std::ostream* os) { *os << c.name; }

class OstrumWithServerPeer : public PortTest<testing::TestWithParam<ServerPeerCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

// The server sends its answer as one record as soon as the handshake allows and sees exactly the 12 bytes of the
// message; ostrum closes its side with a close alert.
TEST_P(OstrumWithServerPeer, ExchangesOneMessage) {
    const ServerPeerCase& c = GetParam();
    if (gives_ipv6_address(c.ostrum_args)) SKIP_WITHOUT_IPV6_LOOPBACK();
    PeerProcess server(c.peer, c.input, InputEnd::kHeld);
    ASSERT_TRUE(wait_for_listener(server.child(), kPort));
    const Outcome client = run(with_args(layout.ostrum(), c.ostrum_args), 10s);
    const Outcome served = server.finish();

    EXPECT_EQ(client.out, ostrum_exchange(c.cipher));
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(served.out, c.peer_out);
    expect_err(served.err, c.peer_err);
    EXPECT_EQ(served.status, 0);
}

// What the GnuTLS server reports of ostrum's session: the server name sent (none unless --server-name gives one), the
// client certificate where the server requires one, the message, and ostrum's close alert.
std::string gnutls_server_saw(const std::string& server_name = "none", const std::string& client_certificate = "") {
    return "server name: " + server_name + "\n" +
           (client_certificate.empty() ? "" : "client certificate: " + client_certificate + "\n") +
           "received: 12 bytes 'Hello World!'\n"
           "after reply: 0 bytes\n"
           "end: close alert\n";
}

const char* const kGnutlsTls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
const char* const kGnutlsTls12 = "NORMAL:-VERS-ALL:+VERS-TLS1.2";
const fs::path kOurCa = test_pki_dir() / "ca.pem";
const std::vector<std::string> kClientCert{"--client-cert"};
// s_server asking for a client certificate, which it requires and verifies against our CA; its account of the names
// in one form whatever its release (3.0 spaces the equals signs by default, 3.5 does not).
const std::vector<std::string> kVerifyClient{"-Verify", "1", "-CAfile", kOurCa.string(), "-nameopt", "oneline"};
// s_server's account of the client's chain that it verified.
const std::string kSServerVerifiedClient = std::string("^depth=1 O = Belcade Test, CN = Belcade Test CA\n") +
                                           "verify return:1\n"
                                           "depth=0 O = Belcade Test, CN = ostrum test client\n"
                                           "verify return:1\n$";
// s_server serving, unless the client names localhost, a certificate from another CA that ostrum refuses.
const std::vector<std::string> kServedByName{"-cert",
                                             (variant_pki_dir() / "other-ca" / "server.pem").string(),
                                             "-servername",
                                             "localhost",
                                             "-cert2",
                                             (test_pki_dir() / "server.pem").string(),
                                             "-servername_fatal"};

INSTANTIATE_TEST_SUITE_P(
    Servers, OstrumWithServerPeer,
    testing::Values(ServerPeerCase{"s_server_tls13", s_server("-tls1_3"), kReply, kTls13Cipher, kMessage},
                    ServerPeerCase{"s_server_tls12", s_server("-tls1_2"), kReply, kTls12Cipher, kMessage},
                    ServerPeerCase{"gnutls_tls13", gnutls_server(kGnutlsTls13), "", kTls13Cipher, gnutls_server_saw()},
                    ServerPeerCase{"gnutls_tls12", gnutls_server(kGnutlsTls12), "", kTls12Cipher, gnutls_server_saw()},
                    // ostrum --client-cert presents client.pem to a server that requires a client certificate.
                    ServerPeerCase{"s_server_tls13_requiring_client_certificate", s_server("-tls1_3", kVerifyClient),
                                   kReply, kTls13Cipher, kMessage, kClientCert, kSServerVerifiedClient},
                    ServerPeerCase{"s_server_tls12_requiring_client_certificate", s_server("-tls1_2", kVerifyClient),
                                   kReply, kTls12Cipher, kMessage, kClientCert, kSServerVerifiedClient},
                    ServerPeerCase{"gnutls_tls13_requiring_client_certificate",
                                   gnutls_server(kGnutlsTls13, kServerAddress, kOurCa), "", kTls13Cipher,
                                   gnutls_server_saw("none", "CN=ostrum test client,O=Belcade Test"), kClientCert},
                    ServerPeerCase{"gnutls_tls12_requiring_client_certificate",
                                   gnutls_server(kGnutlsTls12, kServerAddress, kOurCa), "", kTls12Cipher,
                                   gnutls_server_saw("none", "CN=ostrum test client,O=Belcade Test"), kClientCert},
                    // ostrum --address ::1 checks that the certificate names ::1.
                    ServerPeerCase{"s_server_over_ipv6", s_server("-tls1_3", {}, "::1"), kReply, kTls13Cipher, kMessage,
                                   kOnIpv6Loopback},
                    ServerPeerCase{"gnutls_over_ipv6", gnutls_server(kGnutlsTls13, "::1"), "", kTls13Cipher,
                                   gnutls_server_saw(), kOnIpv6Loopback},
                    // ostrum --server-name localhost sends the name and checks it as the certificate's DNS name.
                    ServerPeerCase{"s_server_choosing_its_certificate_by_server_name",
                                   s_server("-tls1_3", kServedByName), kReply, kTls13Cipher, kMessage,
                                   kNamingLocalhost},
                    ServerPeerCase{"gnutls_given_a_server_name", gnutls_server(kGnutlsTls13), "", kTls13Cipher,
                                   gnutls_server_saw("localhost"), kNamingLocalhost},
                    ServerPeerCase{"every_new_option_against_gnutls_over_ipv6",
                                   gnutls_server(kGnutlsTls13, "::1", kOurCa), "", kTls13Cipher,
                                   gnutls_server_saw("localhost", "CN=ostrum test client,O=Belcade Test"),
                                   kEveryNewOption}),
    [](const testing::TestParamInfo<ServerPeerCase>& info) { return std::string(info.param.name); });

struct OwnCredentialCase {
    const char* name;
    Credentials credentials;
    const char* subject;
    const char* issuer;
};

void PrintTo(const OwnCredentialCase& c, std::ostream* os) { *os << c.name; }

class OurPairWithOwnCredentials : public PortTest<testing::TestWithParam<OwnCredentialCase>> {};

// A user's own credential file and trust anchor work with ostrum as the build's EC ones do.
TEST_P(OurPairWithOwnCredentials, ExchangesOneMessage) {
    const OwnCredentialCase& c = GetParam();
    layout.write_cert_file("server.pem", read_file(c.credentials.server));
    layout.write_cert_file("ca.pem", read_file(c.credentials.anchor));
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(layout.ostrum(), 10s);
    const Outcome served = server.wait(10s);

    expect_exchange(client, served, kTls13Cipher, c.subject, c.issuer);
}

INSTANTIATE_TEST_SUITE_P(
    Own, OurPairWithOwnCredentials,
    testing::Values(OwnCredentialCase{"rsa_3072", rsa(), kTestServerName, kTestCaName},
                    // belcade sends the intermediate that follows its certificate; ca.pem holds the root alone.
                    OwnCredentialCase{"leaf_from_an_intermediate", chained(),
                                      "/O=Belcade Test/CN=belcade chained server",
                                      "/O=Belcade Test/CN=Belcade Test Intermediate CA"}),
    [](const testing::TestParamInfo<OwnCredentialCase>& info) { return std::string(info.param.name); });

}  // namespace
