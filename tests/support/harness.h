#pragma once
// The tests' side of the harness: the programs under test and the build's files, runs of programs as a test waits for
// them, and the network the exchange port is claimed on. The run of a program itself is process.h's.

#include "exchange.h"
#include "peer_commands.h"
#include "private_network.h"
#include "process.h"
#include "tcp_table.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Built program and tool locations, set by the build.
fs::path belcade_binary();
fs::path ostrum_binary();
fs::path belcade_certs_binary();
fs::path test_pki_dir();     // ca.pem, ca.key, server.pem and client.pem made by the build with belcade-certs
fs::path variant_pki_dir();  // the failure cases' credentials: see tests/fixtures/make-variant-credentials.sh
fs::path fixture_binary(const std::string& name);  // a fixture program built beside the tests
fs::path source_dir();

// The text of a Windows program's stream with each CR LF as LF; a line end without its CR fails the test, which names
// the stream.
std::string lf_lines(const std::string& text, const char* stream);

// Whether the programs under test are the Windows ones, run through the build's launcher (Wine).
bool windows_programs();
// Where a case runs: with the programs of either system, or with the Linux ones alone, for the reason it gives.
struct RunsOn {
    const char* linux_only_because = nullptr;
};
inline RunsOn linux_only(const char* reason) { return RunsOn{reason}; }
// Whether a case runs with the programs under test.
bool runs_here(const RunsOn& runs);
// Skips the running case, saying its reason, where the programs under test are not the ones it runs with.
#define SKIP_UNLESS_IT_RUNS_HERE(runs)                                                              \
    do {                                                                                            \
        if (!support::runs_here(runs)) GTEST_SKIP() << "linux only: " << (runs).linux_only_because; \
    } while (false)

// A command that starts a program of the kind under test in the directory: directly, or through the launcher, without
// the Linux programs' OPENSSL_CONF.
Command program_command(const fs::path& program, const fs::path& cwd);

// The command with the arguments after those it has (the launcher's, if any).
inline Command with_args(Command command, const std::vector<std::string>& args) {
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

// A started program of a test: its Process, waited for as the test waits. A Windows program whose run failed before it
// started (Wine's own start-up failing) fails the test as that, its outcome's status -1, rather than being taken for a
// status of the program's.
class Child {
public:
    explicit Child(const Command& command);

    pid_t pid() const { return process_.pid(); }
    Process& process() { return process_; }
    bool running();
    // Whether its text streams end their lines in CR LF.
    bool crlf_lines() const { return crlf_lines_; }
    // What it has printed on standard output so far, as it wrote it.
    const std::string& printed();
    // Waits for the end, its input closed; past the timeout the child is killed and the outcome says timed_out.
    Outcome wait(std::chrono::milliseconds timeout = 20s);

private:
    bool crlf_lines_ = false;
    bool wine_start_seen_ = false;  // a failed start of Wine's would show in the outcome
    std::string started_;           // the command line, for the report of a failed start
    Outcome outcome_;
    Process process_;
};

Outcome run(const Command& command, std::chrono::milliseconds timeout = 20s);

// True once some socket listens on the IPv4 port, read from the kernel's table so that nothing connects to it.
inline bool ipv4_listening(std::uint16_t port) { return tcp_socket_in(port, {TcpState::listen}); }
// Waits until the port listens, over IPv4 or IPv6, or the child ends; true when it listens.
bool wait_for_listener(Child& child, std::uint16_t port, std::chrono::milliseconds timeout = 10s);

// Whether a program's arguments give it an IPv6 address with --address.
inline bool gives_ipv6_address(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--address" && args[i + 1].find(':') != std::string::npos) return true;
    }
    return false;
}

// Why this network has no IPv6 loopback address (::1 cannot be bound), or an empty string when it has one.
std::string ipv6_loopback_missing();
// Skips the running case, saying why, where the network has no IPv6 loopback address.
#define SKIP_WITHOUT_IPV6_LOOPBACK()                                                \
    do {                                                                            \
        const std::string missing = support::ipv6_loopback_missing();               \
        if (!missing.empty()) GTEST_SKIP() << "no IPv6 loopback here: " << missing; \
    } while (false)

// Waits until the child has printed a whole first line on standard output, or ends; returns that line without its line
// end, or "" when none came within the timeout.
std::string wait_for_first_line(Child& child, std::chrono::milliseconds timeout = 10s);

// Copies the build's credentials, ca.pem, server.pem and client.pem, into the folder.
void install_default_credentials(const fs::path& dir);

// A temporary run layout, removed with all it holds at the end.
class Layout {
public:
    Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout();

    const fs::path& root() const { return run_.root; }
    fs::path certs() const { return run_.certs(); }
    fs::path server_dir() const { return run_.server_dir(); }
    fs::path client_dir() const { return run_.client_dir(); }

    // Copies the build's credentials: ca.pem, server.pem and client.pem.
    void install_default_credentials() const;
    void write_cert_file(const std::string& name, const std::string& contents) const;

    Command belcade() const;
    Command ostrum() const;
    // belcade-certs, started in the layout's root.
    Command belcade_certs() const;

private:
    RunLayout run_;
};

// Which program a case runs: one of the pair, or belcade-certs.
enum class Program { belcade, ostrum, belcade_certs };

// The program as the build made it, and its command in the layout.
fs::path binary_of(Program program);
Command command_of(const Layout& layout, Program program);

// One exchange of belcade or ostrum, the program under test, with our pair's other program: the server starts first and
// the client runs once it listens, each given the limit to end in. Fills in what the tested program and its peer did;
// fails the test when the server never listens.
void run_with_pair_peer(const Command& tested, Program program, const Layout& layout, std::chrono::milliseconds limit,
                        Outcome& outcome, Outcome& peer);

// The command with OPENSSL_CONF naming a file of the contents in the layout's root, written anew: an empty one leaves
// the library its defaults, whatever the machine's file says.
Command configured(Command command, const Layout& layout, const std::string& contents);

std::string read_file(const fs::path& path);
std::vector<std::string> lines_of(const std::string& text);

// Runs the openssl command with the arguments in dir; throws with its standard error when it fails.
std::string openssl(const std::vector<std::string>& args, const fs::path& dir);

constexpr const char* kNetworkVariable = "BELCADE_TEST_NETWORK";

// Where this process runs what it starts on the exchange port, decided here alone, once per process and before the
// process starts anything (a later call gives the first answer): with kNetworkVariable unset, a network namespace of
// the process's own with only loopback up; "given": the network the process was started in, one made for it and its
// peers together (a group whose wineserver runs in the same namespace, say); "shared", or where no namespace can be
// made: the machine's loopback, taken in turns on the build tree's lock until the process ends, which it says once on
// standard error. Throws when the variable holds anything else or no turn can be had.
Network claim_exchange_network();

// The build tree's lock on which everything that shares the machine's loopback takes turns.
fs::path shared_loopback_lock();

// A test that runs programs on the exchange port: it has the port to itself, free, with a fresh run layout.
template <typename Base = testing::Test>
class PortTest : public Base {
protected:
    void SetUp() override {
        claim_exchange_network();
        ASSERT_FALSE(ipv4_listening(kPort)) << "port " << kPort << " is taken";
    }
    Layout layout;
};

}  // namespace support
