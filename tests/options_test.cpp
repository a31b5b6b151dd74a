// The options that move the exchange, each case a row: another port while the built-in one is held, one the system
// picks and the ready line that tells it, the credentials from a folder that --certs names (and the failures that name
// the path it used), client certificates, the IPv6 loopback and a server name, and a time limit that ends a step whose
// peer is silent or stalled with that step's status and line instead of waiting for ever.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "port_listener.h"
#include "report_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

using namespace support;

namespace {

// A folder of the run layout beside certs, server and client, which --certs names in these rows.
constexpr const char* kGivenFolder = "given";
// A folder's name outside every ANSI code page but one, which the programs take and name in UTF-8 on either system.
constexpr const char* kCyrillicFolder = "Сертификаты";
// A working directory's name of the same kind, for the lines that name it.
constexpr const char* kCyrillicRunDir = "Папка";

// The arguments with kRunRoot replaced by the layout's root as the program sees it.
std::vector<std::string> placed(std::vector<std::string> args, const Layout& layout) {
    for (std::string& arg : args) {
        const auto at = arg.find(kRunRoot);
        if (at != std::string::npos) arg.replace(at, kRunRoot.size(), root_as_seen(layout));
    }
    return args;
}

// An argument of ostrum's replaced by the port that belcade's ready line names.
const std::string kReadyPort = "<ready port>";

// belcade's ready line: the port in decimal.
const std::regex kReadyLine("Listening on port ([1-9][0-9]*)");

struct ExchangeCase {
    const char* name;
    std::vector<std::string> belcade_args;
    std::vector<std::string> ostrum_args;
    std::uint16_t port;      // where belcade listens; 0 for one the system picks
    bool in_given_folder;    // the credentials are in the given folder alone, not in certs
    bool default_port_held;  // a listener of the test's own holds the built-in port all along
    const char* given_folder = kGivenFolder;
    ServedClient served_client{};
    bool ready = false;  // belcade prints its ready line first, which the test waits on and takes the port from
};

// Waits on belcade's ready line and returns the port it names, failing the test when it names none.
std::string ready_port(Child& server) {
    const std::string line = wait_for_first_line(server);
    std::smatch port;
    EXPECT_TRUE(std::regex_match(line, port, kReadyLine)) << "first line: " << line;
    return port.empty() ? "" : port[1].str();
}

// The lines after belcade's ready line, which must be the first.
std::string after_ready_line(const std::string& out, const std::string& port) {
    const std::string line = "Listening on port " + port + "\n";
    EXPECT_EQ(out.substr(0, line.size()), line);
    return out.substr(std::min(line.size(), out.size()));
}

void PrintTo(const ExchangeCase& row, std::ostream* os) { *os << row.name; }

class OptionExchange : public PortTest<testing::TestWithParam<ExchangeCase>> {};

TEST_P(OptionExchange, CompletesAsWithoutOptions) {
    const ExchangeCase& row = GetParam();
    if (gives_ipv6_address(row.belcade_args) || gives_ipv6_address(row.ostrum_args)) SKIP_WITHOUT_IPV6_LOOPBACK();
    const fs::path given = layout.root() / row.given_folder;
    fs::create_directory(given);
    install_default_credentials(row.in_given_folder ? given : layout.certs());
    std::unique_ptr<PortListener> holder;
    if (row.default_port_held) {
        holder = std::make_unique<PortListener>(kPort);
        ASSERT_TRUE(holder->bound());
    }

    Child server(with_args(layout.belcade(), placed(row.belcade_args, layout)));
    std::vector<std::string> ostrum_args = placed(row.ostrum_args, layout);
    std::string port;
    if (row.ready) {
        port = ready_port(server);
        ASSERT_FALSE(port.empty()) << server.wait(kRunLimit).err;
        if (row.port != 0) {
            EXPECT_EQ(port, std::to_string(row.port));
        }
        std::replace(ostrum_args.begin(), ostrum_args.end(), kReadyPort, port);
    } else {
        ASSERT_TRUE(wait_for_listener(server, row.port)) << server.wait(kRunLimit).err;
    }
    const Outcome client = run(with_args(layout.ostrum(), ostrum_args));
    Outcome served = server.wait();
    if (row.ready) served.out = after_ready_line(served.out, port);

    expect_exchange(client, served, kTls13Cipher, kTestServerName, kTestCaName, row.served_client);
    if (holder != nullptr) {
        EXPECT_FALSE(holder->reached()) << "a program went to the built-in port";
    }
}

// The given folder as each program names it from its working directory.
std::string relative(const char* folder) { return std::string("..") + "/" + folder; }

const std::string kGivenRelative = relative(kGivenFolder);

INSTANTIATE_TEST_SUITE_P(
    Options, OptionExchange,
    testing::Values(
        ExchangeCase{
            "other_port_while_the_default_one_is_held", {"--port", "2222"}, {"--port", "2222"}, 2222, false, true},
        ExchangeCase{"port_with_leading_zeros", {"--port", "02222"}, {"--port", "2222"}, 2222, false, false},
        ExchangeCase{"highest_port", {"--port", "65535"}, {"--port", "65535"}, 65535, false, false},
        ExchangeCase{"credentials_from_a_given_folder",
                     {"--certs", kGivenRelative},
                     {"--certs", kGivenRelative},
                     kPort,
                     true,
                     false},
        ExchangeCase{"given_folder_by_its_whole_path_with_a_final_separator",
                     {"--certs", kRunRoot + "/" + kGivenFolder + "/"},
                     {"--certs", kRunRoot + "/" + kGivenFolder + "/"},
                     kPort,
                     true,
                     false},
        ExchangeCase{"longest_time_limit", {"--timeout", "86400"}, {"--timeout", "86400"}, kPort, false, false},
        ExchangeCase{"every_option_in_either_order",
                     {"--timeout", "30", "--certs", kGivenRelative, "--port", "2222"},
                     {"--port", "2222", "--certs", kGivenRelative, "--timeout", "30"},
                     2222,
                     true,
                     true},
        ExchangeCase{"given_folder_named_outside_the_ansi_code_page",
                     {"--certs", relative(kCyrillicFolder)},
                     {"--certs", kRunRoot + "/" + kCyrillicFolder},
                     kPort,
                     true,
                     false,
                     kCyrillicFolder},
        // ostrum presents client.pem and belcade reports the certificate it verified.
        ExchangeCase{"client_certificate",
                     {"--require-client-cert"},
                     {"--client-cert"},
                     kPort,
                     false,
                     false,
                     kGivenFolder,
                     {kConnectionLine, kTestClientCertificate}},
        // A server that asks for no certificate is sent none.
        ExchangeCase{"client_certificate_not_asked_for", {}, {"--client-cert"}, kPort, false, false},
        ExchangeCase{"client_certificate_and_its_anchor_from_a_given_folder",
                     {"--require-client-cert", "--certs", kGivenRelative},
                     {"--certs", kGivenRelative, "--client-cert"},
                     kPort,
                     true,
                     false,
                     kGivenFolder,
                     {kConnectionLine, kTestClientCertificate}},
        ExchangeCase{"ipv4_address_given", {"--address", "127.0.0.1"}, {"--address", "127.0.0.1"}, kPort, false, false},
        ExchangeCase{"ipv6_loopback",
                     {"--address", "::1"},
                     {"--address", "::1"},
                     kPort,
                     false,
                     false,
                     kGivenFolder,
                     {kIpv6ConnectionLine, kWithoutClientCertificate}},
        // The server certificate names localhost as a DNS name.
        ExchangeCase{"server_name", {}, {"--server-name", "localhost"}, kPort, false, false},
        ExchangeCase{"every_new_option_over_ipv6",
                     {"--address", "::1", "--require-client-cert"},
                     {"--client-cert", "--server-name", "localhost", "--address", "::1"},
                     kPort,
                     false,
                     false,
                     kGivenFolder,
                     {kIpv6ConnectionLine, kTestClientCertificate}},
        ExchangeCase{"ready_line_while_the_default_port_is_held",
                     {"--ready", "--port", "2222"},
                     {"--port", "2222"},
                     2222,
                     false,
                     true,
                     kGivenFolder,
                     {},
                     true},
        ExchangeCase{"ready_line_on_the_default_port", {"--ready"}, {}, kPort, false, false, kGivenFolder, {}, true},
        ExchangeCase{"port_the_system_picks_told_by_the_ready_line",
                     {"--port", "0", "--ready"},
                     {"--port", kReadyPort},
                     0,
                     false,
                     true,
                     kGivenFolder,
                     {},
                     true}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

class ReadyLine : public PortTest<> {};

// Nothing is polled: ostrum starts on the line alone, each time on the port the system picked, and finds belcade
// listening.
TEST_F(ReadyLine, StartsTwentyExchangesBackToBack) {
    layout.install_default_credentials();
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child server(with_args(layout.belcade(), {"--ready", "--port", "0"}));
        const std::string port = ready_port(server);
        ASSERT_FALSE(port.empty()) << server.wait(kRunLimit).err;
        const Outcome client = run(with_args(layout.ostrum(), {"--port", port}));
        Outcome served = server.wait();
        served.out = after_ready_line(served.out, port);
        expect_exchange(client, served, kTls13Cipher);
    }
}

// What stands where the given folder's credential file would be.
enum class Placed { no_folder, directory, certificate_without_key };

struct FolderCase {
    const char* name;
    Program program;
    Placed placed;
    std::string err;  // pattern for the whole of standard error, the layout's root as kRunRoot
    int status;
    const char* folder = kGivenFolder;
    const char* run_dir = nullptr;  // a working directory of the layout's in place of the program's own
};

void PrintTo(const FolderCase& row, std::ostream* os) { *os << row.name; }

class GivenFolder : public PortTest<testing::TestWithParam<FolderCase>> {};

// The built-in folder holds good credentials all along: a program that read them would go on to listen or connect.
TEST_P(GivenFolder, FailsAtItsCredentialStepNamingThePathUsed) {
    const FolderCase& row = GetParam();
    layout.install_default_credentials();
    const fs::path given = layout.root() / row.folder;
    const fs::path file = given / credential_file_of(row.program);
    if (row.placed != Placed::no_folder) fs::create_directory(given);
    if (row.placed == Placed::directory) fs::create_directory(file);
    if (row.placed == Placed::certificate_without_key) fs::copy_file(variant_pki_dir() / "cert-only.pem", file);
    Command command = with_args(command_of(layout, row.program), {"--certs", relative(row.folder)});
    if (row.run_dir != nullptr) {
        command.cwd = layout.root() / row.run_dir;
        fs::create_directory(command.cwd);
    }

    const Outcome outcome = run(command, kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(whole_match(outcome.err, in_layout(row.err, layout))) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
}

std::string missing_in(const std::string& folder, const std::string& file, const std::string& run_dir) {
    return unusable_credential_in(folder, file, run_dir, "No such file or directory") +
           library_errors("calling fopen\\(" + credential_path_in(literal(folder), literal(file)) + ", rb?\\)");
}

std::string missing_in_given(const std::string& file, const std::string& run_dir) {
    return missing_in(kGivenRelative, file, run_dir);
}

// Both names in UTF-8 in the lines, the program's and the library's, on Windows as on Linux.
const std::string kMissingInCyrillic = missing_in(relative(kCyrillicFolder), "server.pem", kCyrillicRunDir);
const std::string kDirectoryInCyrillic =
    unusable_credential_in(relative(kCyrillicFolder), "ca.pem", kCyrillicRunDir, "not a regular file");

INSTANTIATE_TEST_SUITE_P(
    Options, GivenFolder,
    testing::Values(FolderCase{"belcade_without_the_folder", Program::belcade, Placed::no_folder,
                               missing_in_given("server.pem", "server"), kStatusCertificate},
                    FolderCase{"ostrum_without_the_folder", Program::ostrum, Placed::no_folder,
                               missing_in_given("ca.pem", "client"), kStatusTrustAnchor},
                    FolderCase{"belcade_folder_holding_a_directory", Program::belcade, Placed::directory,
                               unusable_credential_in(kGivenRelative, "server.pem", "server", "not a regular file"),
                               kStatusCertificate},
                    FolderCase{"ostrum_folder_holding_a_directory", Program::ostrum, Placed::directory,
                               unusable_credential_in(kGivenRelative, "ca.pem", "client", "not a regular file"),
                               kStatusTrustAnchor},
                    FolderCase{"belcade_folder_without_the_key", Program::belcade, Placed::certificate_without_key,
                               library_errors("SSL_CTX_use_PrivateKey_file"), kStatusPrivateKey},
                    FolderCase{"belcade_without_a_cyrillic_folder", Program::belcade, Placed::no_folder,
                               kMissingInCyrillic, kStatusCertificate, kCyrillicFolder, kCyrillicRunDir},
                    FolderCase{"ostrum_cyrillic_folder_holding_a_directory", Program::ostrum, Placed::directory,
                               kDirectoryInCyrillic, kStatusTrustAnchor, kCyrillicFolder, kCyrillicRunDir}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// In place of a scripted server: a listener of the test's own whose queue of connections is full.
constexpr const char* kFullBacklog = "full backlog";

struct TimeoutCase {
    const char* name;
    Program program;
    const char* script;  // the scripted peer's, kFullBacklog, or nullptr for no peer at all
    std::string out;     // exactly, belcade's peer port shown as kPortShown
    std::string err;     // pattern for the whole of standard error
    int status;
    const char* step;  // the failed step as the JSON document names it
};

void PrintTo(const TimeoutCase& row, std::ostream* os) { *os << row.name; }

class GivenTimeout : public PortTest<testing::TestWithParam<std::tuple<TimeoutCase, Form>>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

// Told as JSON, a run that timed out after its handshake still tells the handshake, and the waiting step's time.
TEST_P(GivenTimeout, EndsTheWaitingStepWithItsStatusAndLine) {
    const auto& [row, form] = GetParam();
    const Command tested = in_form(with_args(command_of(layout, row.program), {"--timeout", "1"}), form);
    const Command peer_command = scripted_peer_for(row.program, row.script != nullptr ? row.script : "");

    std::unique_ptr<Child> peer;
    std::unique_ptr<PortListener> full_listener;
    Outcome outcome;
    if (row.program == Program::belcade) {
        Child server(tested);
        if (row.script != nullptr) {
            ASSERT_TRUE(wait_for_listener(server, kPort));
            peer = std::make_unique<Child>(peer_command);
        }
        outcome = server.wait(kHang);
    } else {
        if (row.script == kFullBacklog) {
            full_listener = std::make_unique<PortListener>(kPort, PortListener::Queue::full);
            ASSERT_TRUE(full_listener->bound());
        } else if (row.script != nullptr) {
            peer = std::make_unique<Child>(peer_command);
            ASSERT_TRUE(wait_for_listener(*peer, kPort));
        }
        outcome = run(tested, kHang);
    }

    ASSERT_FALSE(outcome.timed_out) << "still waiting after " << kHang.count() << " s";
    if (form == Form::lines) {
        EXPECT_EQ(port_shown_as(outcome.out, kPortShown), row.out);
    } else {
        expect_failure_told(outcome, form, row.out, row.step);
        const nlohmann::json report = report_document(outcome.out);
        EXPECT_EQ(report["tls"].is_object(), row.out.find("SSL connection using") != std::string::npos) << outcome.out;
        if (row.err.find("timed out") != std::string::npos) {
            EXPECT_GE(report["durations_ms"]["total"].get<int>(), 1000);
        }
    }
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    if (peer != nullptr) {
        const Outcome peer_outcome = peer->wait(kHang);
        EXPECT_FALSE(peer_outcome.timed_out);
        EXPECT_EQ(peer_outcome.status, 0) << peer_outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, GivenTimeout,
    testing::Combine(
        testing::Values(
            TimeoutCase{"belcade_without_a_client", Program::belcade, nullptr, "", "accept: timed out after 1 s\n",
                        kStatusSocket, "accept"},
            TimeoutCase{"belcade_with_a_silent_client", Program::belcade, "connect-then-wait", kConnectionShown,
                        "SSL_accept: timed out after 1 s\n", kStatusTls, "SSL_accept"},
            // A byte every quarter of a second: the limit holds for the whole step, not for each wait within it.
            TimeoutCase{"belcade_with_a_client_that_trickles_its_hello", Program::belcade, "trickled-hello",
                        kConnectionShown, "SSL_accept: timed out after 1 s\n", kStatusTls, "SSL_accept"},
            TimeoutCase{"belcade_with_a_client_silent_after_the_handshake", Program::belcade, "handshake-then-wait",
                        kConnectionShown + served_secured(kTls13Cipher), "SSL_read: timed out after 1 s\n", kStatusTls,
                        "SSL_read"},
            // The kernel drops the SYN of a connection that the full queue has no room for, and would retry it for
            // minutes.
            TimeoutCase{"ostrum_with_a_listener_whose_backlog_is_full", Program::ostrum, kFullBacklog, "",
                        "connect: timed out after 1 s\n", kStatusSocket, "connect"},
            // Under a limit the connect goes on after the call, and a refusal is still told as such.
            TimeoutCase{"ostrum_without_a_server", Program::ostrum, nullptr, "",
                        socket_report("connect", kConnectionRefused), kStatusSocket, "connect"},
            TimeoutCase{"ostrum_with_a_silent_server", Program::ostrum, "accept-then-wait", "",
                        "SSL_connect: timed out after 1 s\n", kStatusTls, "SSL_connect"},
            TimeoutCase{"ostrum_with_a_server_stalled_after_the_message", Program::ostrum, "read-then-wait",
                        ostrum_reported(kTls13Cipher), "SSL_read: timed out after 1 s\n", kStatusTls, "SSL_read"}),
        testing::ValuesIn(kForms)),
    [](const testing::TestParamInfo<std::tuple<TimeoutCase, Form>>& info) {
        return named_in(std::get<0>(info.param).name, std::get<1>(info.param));
    });

}  // namespace
