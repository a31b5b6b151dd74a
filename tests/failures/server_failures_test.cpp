// belcade's failing runs: every credential step that refuses the file, and the ways a listening server can be refused
// or turned away, each with its exact output and status, told as lines and as the JSON document.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "held_descriptor.h"
#include "report_document.h"
#include "shared_with_peers.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

using namespace support;

namespace {

struct ServerCase {
    const char* name;
    const char* credential;  // the file from the variant credentials installed as certs/server.pem; nullptr for none
    std::string out;
    std::string err;  // pattern for the whole of standard error
    int status;
    std::vector<std::string> args{};
    const char* input = "";      // standard input's bytes, or nullptr for an input that never brings any and never ends
    const char* step = nullptr;  // the failed step as the JSON document names it
};

void PrintTo(const ServerCase& row, std::ostream* os) { *os << row.name; }

class ServerFailure : public PortTest<testing::TestWithParam<std::tuple<ServerCase, Form>>> {};

// None of these runs gets as far as listening, so a server that did would wait in accept until the run limit.
TEST_P(ServerFailure, EndsAtItsCredentialStep) {
    const auto& [row, form] = GetParam();
    if (row.credential != nullptr) {
        fs::copy_file(variant_pki_dir() / row.credential, layout.certs() / "server.pem");
    }
    Command command = in_form(with_args(layout.belcade(), row.args), form);
    const SilentPipe silent = silent_pipe();
    if (row.input != nullptr) {
        command.input = row.input;
    } else {
        ASSERT_GE(silent.reader.fd(), 0);
        command.descriptors.emplace_back(0, silent.reader.fd());
    }
    const Outcome outcome = run(command, kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    expect_failure_told(outcome, form, row.out, row.step);
    EXPECT_TRUE(whole_match(outcome.err, in_layout(row.err, layout))) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
}

// The child has no controlling terminal, so the library's pass-phrase prompt reads standard input: an empty one ends at
// once, one that brings the pass phrase loads the key (and the server then waits for a client until its limit), and
// under a time limit one that never brings any ends the prompt at the limit.
const char* const kLoadChain = "SSL_CTX_use_certificate_chain_file";
const char* const kLoadKey = "SSL_CTX_use_PrivateKey_file";

INSTANTIATE_TEST_SUITE_P(
    Credentials, ServerFailure,
    testing::Combine(
        testing::Values(
            ServerCase{"no_credential_file",
                       nullptr,
                       "",
                       unusable_credential("server.pem", "server", "No such file or directory") +
                           library_errors("No such file or directory:.*calling fopen\\(" +
                                          credential_path("server\\.pem") + ", rb?\\)"),
                       3,
                       {},
                       "",
                       kLoadChain},
            ServerCase{
                "key_without_certificate", "key-only.pem", "", library_errors("no start line"), 3, {}, "", kLoadChain},
            ServerCase{"certificate_without_key",
                       "cert-only.pem",
                       "",
                       library_errors("SSL_CTX_use_PrivateKey_file"),
                       4,
                       {},
                       "",
                       kLoadKey},
            ServerCase{"other_key_of_the_same_type",
                       "other-ec-key.pem",
                       "",
                       library_errors("key values mismatch"),
                       4,
                       {},
                       "",
                       kLoadKey},
            ServerCase{
                "key_of_another_type", "rsa-key.pem", "", kKeyMismatchLine, 5, {}, "", "SSL_CTX_check_private_key"},
            ServerCase{"encrypted_key_without_console",
                       "encrypted.pem",
                       "",
                       "(Enter PEM pass phrase:\n)*" + library_errors("problems getting password"),
                       4,
                       {},
                       "",
                       kLoadKey},
            ServerCase{"encrypted_key_with_its_pass_phrase_on_input_under_a_time_limit",
                       "encrypted.pem",
                       "",
                       "Enter PEM pass phrase:\naccept: timed out after 1 s\n",
                       1,
                       {"--timeout", "1"},
                       "not-asked-for\n",
                       "accept"},
            ServerCase{"encrypted_key_with_an_input_that_never_comes_under_a_time_limit",
                       "encrypted.pem",
                       "",
                       "Enter PEM pass phrase:\npass phrase: timed out after 1 s\n",
                       4,
                       {"--timeout", "1"},
                       nullptr,
                       "pass phrase"},
            // --require-client-cert verifies clients against ca.pem beside the credential file.
            ServerCase{"no_trust_anchor_for_clients",
                       "chained.pem",
                       "",
                       unusable_credential("ca.pem", "server", "No such file or directory") +
                           library_errors("No such file or directory:.*calling fopen\\(" + credential_path("ca\\.pem") +
                                          ", rb?\\)"),
                       3,
                       {"--require-client-cert"},
                       "",
                       "SSL_CTX_load_verify_locations"}),
        testing::ValuesIn(kForms)),
    [](const testing::TestParamInfo<std::tuple<ServerCase, Form>>& info) {
        return named_in(std::get<0>(info.param).name, std::get<1>(info.param));
    });

class ListeningServer : public PortTest<> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }

    // Ends a listening server with one exchange with ostrum; both must succeed.
    void serve_with_ostrum(Child& server) const {
        const Outcome client = run(layout.ostrum(), kRunLimit);
        EXPECT_EQ(client.status, 0) << client.err;
        const Outcome served = server.wait(kRunLimit);
        EXPECT_EQ(served.err, "");
        EXPECT_EQ(served.status, 0);
    }
};

// Without a terminal the library's own prompt reads the pass phrase from standard input, as `echo ... | belcade` gives
// it.
TEST_F(ListeningServer, EncryptedKeyTakesItsPassPhraseFromInput) {
    fs::copy_file(variant_pki_dir() / "encrypted.pem", layout.certs() / "server.pem",
                  fs::copy_options::overwrite_existing);
    Command with_pass_phrase = layout.belcade();
    with_pass_phrase.input = "not-asked-for\n";
    Child server(with_pass_phrase);
    ASSERT_TRUE(wait_for_listener(server, kPort)) << server.wait(kRunLimit).err;

    const Outcome client = run(layout.ostrum(), kRunLimit);
    EXPECT_EQ(client.status, 0) << client.err;
    const Outcome served = server.wait(kRunLimit);
    EXPECT_EQ(served.err, "Enter PEM pass phrase:\n");
    EXPECT_EQ(served.status, 0);
}

TEST_F(ListeningServer, SecondInstanceFailsAtBind) {
    Child first(layout.belcade());
    ASSERT_TRUE(wait_for_listener(first, kPort));

    const Outcome second = run(layout.belcade(), kRunLimit);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(whole_match(second.err, socket_report("bind", kAddressInUse))) << second.err;
    EXPECT_EQ(second.status, 1);

    serve_with_ostrum(first);
}

// belcade --address listens on that address alone: a client of the other family, or of another address, finds no
// listener, and one of the address is served. "::" is every IPv6 address and no IPv4 one.
TEST_F(ListeningServer, ListensOnTheGivenAddressAlone) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    const struct {
        std::vector<std::string> served;
        std::vector<std::string> refused_client;
        std::vector<std::string> served_client;
    } rows[] = {
        {{"--address", "::1"}, {}, {"--address", "::1"}},
        {{"--address", "::"}, {"--address", "127.0.0.1"}, {"--address", "::1"}},
        {{"--address", "127.0.0.1"}, {"--address", "::1"}, {}},
    };
    for (const auto& row : rows) {
        Child server(with_args(layout.belcade(), row.served));
        ASSERT_TRUE(wait_for_listener(server, kPort)) << row.served[1];
        const Outcome refused = run(with_args(layout.ostrum(), row.refused_client), kRunLimit);
        EXPECT_EQ(refused.out, "") << row.served[1];
        EXPECT_TRUE(whole_match(refused.err, socket_report("connect", kConnectionRefused))) << refused.err;
        EXPECT_EQ(refused.status, 1) << row.served[1];
        const Outcome client = run(with_args(layout.ostrum(), row.served_client), kRunLimit);
        EXPECT_EQ(client.status, 0) << row.served[1] << ": " << client.err;
        const Outcome served = server.wait(kRunLimit);
        EXPECT_EQ(served.err, "") << row.served[1];
        EXPECT_EQ(served.status, 0) << row.served[1];
    }
}

// Waits a little for a connection whose local end is the port to linger in TIME_WAIT.
bool lingering_on(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!tcp_socket_in(port, {TcpState::time_wait})) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ostrum's closing alert reaches a socket the server has already closed, and the reset that answers it ends the
// connection with nothing left over; a peer that only closes after the end of the stream leaves the server's side in
// TIME_WAIT, the state that keeps a server without address reuse from binding.
TEST_F(ListeningServer, RestartAfterServerClosedFirstBindsAtOnce) {
    SKIP_UNLESS_IT_RUNS_HERE(linux_only(
        "its premise, a connection that the kernel keeps in TIME_WAIT after belcade closed first, is a Linux state; "
        "under Wine it comes from Wine's mapping of Windows Sockets, not from Windows, so the case would test Wine"));
    Child first(layout.belcade());
    ASSERT_TRUE(wait_for_listener(first, kPort));
    const Command quiet_verified_client =
        scripted_peer({"client", "quiet-message-then-reply", (layout.certs() / "ca.pem").string()});
    const Outcome quiet = run(quiet_verified_client, kRunLimit);
    EXPECT_EQ(quiet.out, kPeerSawReply);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    const Outcome served = first.wait(kRunLimit);
    EXPECT_EQ(served.status, 0) << served.err;
    ASSERT_TRUE(lingering_on(kPort)) << "the first exchange left no connection in TIME_WAIT to restart over";

    Child restarted(layout.belcade());
    ASSERT_TRUE(wait_for_listener(restarted, kPort)) << restarted.wait(kRunLimit).err;
    serve_with_ostrum(restarted);
}

// A plain TCP peer: its bytes reach the handshake, which fails after the connection line is out.
TEST_F(ListeningServer, PeerWithoutTlsGetsOnlyTheConnectionLine) {
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));

    const HeldDescriptor peer{socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_GE(peer.fd(), 0);
    const sockaddr_in address = exchange_endpoint();
    ASSERT_EQ(connect(peer.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    ASSERT_EQ(getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&local), &local_length), 0);
    const std::string request = std::string("GET / HTTP/1.0\r\nHost: ") + kServerAddress + "\r\n\r\n";
    ASSERT_EQ(write(peer.fd(), request.data(), request.size()), static_cast<ssize_t>(request.size()));

    const Outcome served = server.wait(kRunLimit);
    // The port field is the port as stored in the address, in network order, read as a host integer.
    char port_field[8];
    std::snprintf(port_field, sizeof port_field, "%x", static_cast<unsigned>(local.sin_port));
    EXPECT_EQ(served.out, kConnectionPrefix + port_field + "\n");
    EXPECT_TRUE(whole_match(served.err, library_errors("http request"))) << served.err;
    EXPECT_EQ(served.status, 2);
}

}  // namespace
