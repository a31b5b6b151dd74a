/*
 * Starts the programs under test, and the tools around them, in temporary run layouts and turns
 * what they did into outcomes that tests can compare. A Layout makes the directories and hands out
 * commands built by program_command; a Child starts such a command, gathers its streams into one
 * outcome_ that its Process fills, and wait() returns a checked copy of it. Tests on the exchange
 * port must first settle which network they use, and that answer holds for the whole process. For
 * Windows programs, the Wine launcher, CR LF line ends and failed Wine starts are dealt with here,
 * so that tests see the same text on both systems.
 */
#include "harness.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

fs::path belcade_binary() { return BELCADE_BINARY; }
fs::path ostrum_binary() { return OSTRUM_BINARY; }
fs::path belcade_certs_binary() { return BELCADE_CERTS_BINARY; }
fs::path test_pki_dir() { return TEST_PKI_DIR; }
fs::path variant_pki_dir() { return VARIANT_PKI_DIR; }
fs::path fixture_binary(const std::string& name) { return fs::path(FIXTURE_DIR) / name; }
fs::path source_dir() { return SOURCE_DIR; }
// The lock is derived from the build directory, so test processes of one build tree meet on the
// same file.
fs::path shared_loopback_lock() { return shared_loopback_lock_of(BUILD_DIR); }
bool windows_programs() { return WINDOWS_PROGRAMS; }
bool runs_here(const RunsOn& runs) { return runs.linux_only_because == nullptr || !WINDOWS_PROGRAMS; }

Command program_command(const fs::path& program, const fs::path& cwd) {
    const fs::path launcher = PROGRAM_LAUNCHER;
    // Without a launcher the program is the command itself. With one, the program becomes the
    // launcher's first argument, which is why with_args appends a test's arguments rather than
    // replacing the list.
    if (launcher.empty()) return Command{program, {}, cwd};
    // The Windows programs read no configuration outside their Wine prefix but the one that OPENSSL_CONF names, which
    // is the Linux programs' and peers' (the tests' own) unless a case names one for them.
    return Command{launcher, {program.string()}, cwd, {"OPENSSL_CONF"}, {}, true};
}

// Drops a CR only when an LF follows directly: "a\r\nb" becomes "a\nb", while a lone CR stays for
// the test to see.
std::string lf_lines(const std::string& text, const char* stream) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // Looks back in text, not in lines, because the CR of a good line end has already been
        // left out of lines. The failure is not fatal, so the LF is still copied and the whole
        // text is returned.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << stream << " has a line end without CR at byte " << i << ":\n" << text;
        }
        lines += text[i];
    }
    return lines;
}

namespace {

// Wine's own lines on standard error: its loader's ("wine: ..."), its client's and its server's.
bool wine_own_line(const std::string& line) {
    for (const char* prefix : {"wine: ", "wine client error", "wineserver: "}) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// When Wine's own start-up fails, the program never runs: Wine ends with a status of its own, 1 as a rule, with at
// most its own lines on standard error, and nothing at all when the wineserver goes away under it. A Windows program
// that fails always says why (every failing step writes its line), so an outcome that failed without a line from the
// program is Wine's.
bool wine_start_failed(const Outcome& outcome) {
    // A timeout, a signal, a zero status or anything on standard output rules out a failed start,
    // so those outcomes keep their own meaning.
    if (outcome.timed_out || outcome.signal != 0 || outcome.status <= 0 || !outcome.out.empty()) return false;
    std::string line;
    for (const char c : outcome.err) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // One line that is not Wine's proves that the program ran, and a blank line counts as
        // such.
        if (!wine_own_line(line)) return false;
        line.clear();
    }
    // What is left is a last line without its LF. It is empty when standard error was empty or
    // ended in LF, and then nothing spoke for the program.
    return line.empty() || wine_own_line(line);
}

std::string command_line_of(const Command& command) {
    std::string line = command.program.string();
    for (const std::string& arg : command.args) line += " " + arg;
    return line;
}

}  // namespace

// Only a Windows program whose standard output and error are both the test's can be seen to print nothing.
Child::Child(const Command& command)
    : crlf_lines_(command.crlf_lines),
      wine_start_seen_(command.crlf_lines && command.descriptors.empty()),
      started_(command_line_of(command)),
      process_(command, outcome_) {}

bool Child::running() {
    process_.collect();
    return !process_.reaped();
}

// The reference is to the child's own outcome, so its text grows with later collections and ends
// with the child. The bytes are raw, with any CR still in them.
const std::string& Child::printed() {
    process_.collect();
    return outcome_.out;
}

Outcome Child::wait(std::chrono::milliseconds timeout) {
    // Closed before waiting, so that a program reading its input to the end sees that end instead
    // of running into the timeout.
    process_.close_input();
    outcome_.timed_out = !wait_until_ended(process_, std::chrono::steady_clock::now() + timeout);
    // The changes below are made to a copy; outcome_ keeps the raw bytes that printed() returns.
    Outcome outcome = outcome_;
    if (wine_start_seen_ && wine_start_failed(outcome)) {
        ADD_FAILURE() << "Wine's own start-up failed, so the program never ran: status " << outcome.status
                      << " (signal " << outcome.signal << ") is Wine's, not the program's, in " << started_
                      << "; Wine said: \"" << outcome.err << "\"";
        // No exit status is negative, so a case expecting status 1 cannot pass on Wine's 1.
        // Returning here also keeps Wine's own lines out of the CR LF check.
        outcome.status = -1;
        return outcome;
    }
    if (crlf_lines_) {
        outcome.out = lf_lines(outcome.out, "standard output");
        outcome.err = lf_lines(outcome.err, "standard error");
    }
    return outcome;
}

Outcome run(const Command& command, std::chrono::milliseconds timeout) { return Child(command).wait(timeout); }

// Looks for a listener on the port, whoever owns it, so the port must be free before the child
// starts; PortTest checks that in SetUp.
bool wait_for_listener(Child& child, std::uint16_t port, std::chrono::milliseconds timeout) {
    return wait_while_running(
        child.process(), [port] { return tcp_socket_in(port, {TcpState::listen}, Families::ipv4_and_ipv6); },
        std::chrono::steady_clock::now() + timeout, 5ms);
}

std::string ipv6_loopback_missing() {
    const HeldDescriptor probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // The port is left at zero, so the kernel picks a free one and a port in use cannot be
    // mistaken for a missing address. Without a socket, bind is skipped and errno is still
    // socket's.
    if (probe.fd() < 0 || bind(probe.fd(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) {
        return std::string("bind([::1]): ") + std::strerror(errno);
    }
    return "";
}

std::string wait_for_first_line(Child& child, std::chrono::milliseconds timeout) {
    const auto has_line = [&child] { return child.printed().find('\n') != std::string::npos; };
    wait_while_running(child.process(), has_line, std::chrono::steady_clock::now() + timeout, 5ms);
    // Asks again instead of using the wait's result, so a line printed by a child that has since
    // ended still counts. For "ready\r\n" the cut leaves "ready\r", and the CR goes next.
    if (!has_line()) return "";
    std::string line = child.printed().substr(0, child.printed().find('\n'));
    if (child.crlf_lines() && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

fs::path binary_of(Program program) {
    return program == Program::belcade  ? belcade_binary()
           : program == Program::ostrum ? ostrum_binary()
                                        : belcade_certs_binary();
}

Command command_of(const Layout& layout, Program program) {
    return program == Program::belcade  ? layout.belcade()
           : program == Program::ostrum ? layout.ostrum()
                                        : layout.belcade_certs();
}

void run_with_pair_peer(const Command& tested, Program program, const Layout& layout, std::chrono::milliseconds limit,
                        Outcome& outcome, Outcome& peer) {
    const bool tested_is_server = program == Program::belcade;
    Child server(tested_is_server ? tested : layout.belcade());
    // A failed assertion returns from this function at once, leaving outcome and peer as the
    // caller passed them.
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(tested_is_server ? layout.ostrum() : tested, limit);
    // The server is waited for only after the client has ended, with a limit of its own, so with 5
    // s each the two waits can take 10 s.
    const Outcome served = server.wait(limit);
    outcome = tested_is_server ? served : client;
    peer = tested_is_server ? client : served;
}

namespace {

Network decide_exchange_network() {
    const char* const asked = std::getenv(kNetworkVariable);
    const std::string mode = asked != nullptr ? asked : "";
    // Unset and empty mean the same. Any other unknown word throws, so a misspelt mode does not
    // quietly run on a different network.
    if (!mode.empty() && mode != "given" && mode != "shared") {
        throw std::runtime_error(std::string(kNetworkVariable) + " is neither given nor shared: " + mode);
    }
    const Network wanted = mode == "given"    ? Network::given
                           : mode == "shared" ? Network::shared_loopback
                                              : Network::own_namespace;
    const auto sharing = [](const std::string& why) {
        std::fprintf(stderr,
                     "exchange port: no network namespace of this test's own (%s); it shares the machine's "
                     "loopback, taking turns on %s\n",
                     why.c_str(), shared_loopback_lock().c_str());
    };
    try {
        const std::string requested = std::string(kNetworkVariable) + "=shared";
        return claim_network(wanted, shared_loopback_lock(), sharing, requested);
    } catch (const std::runtime_error& no_turn) {
        throw std::runtime_error(std::string("no turn on the shared loopback: ") + no_turn.what());
    }
}

}  // namespace

Network claim_exchange_network() {
    // Initialised once, even with several threads calling. If the decision throws, nothing is
    // stored and the next call decides again.
    static const Network network = decide_exchange_network();
    return network;
}

Layout::Layout() : run_{make_temp_dir("exchange")} {
    fs::create_directories(certs());
    fs::create_directories(server_dir());
    fs::create_directories(client_dir());
}

Layout::~Layout() {
    // With an error code, a failed removal does not throw; an exception leaving a destructor would
    // end the test process.
    std::error_code ignored;
    fs::remove_all(run_.root, ignored);
}

// The qualification is needed: the member's name hides the free function, and the call would not
// compile without it.
void Layout::install_default_credentials() const { support::install_default_credentials(certs()); }

void install_default_credentials(const fs::path& dir) {
    fs::copy_file(test_pki_dir() / "ca.pem", dir / "ca.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(test_pki_dir() / "server.pem", dir / "server.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(test_pki_dir() / "client.pem", dir / "client.pem", fs::copy_options::overwrite_existing);
}

void Layout::write_cert_file(const std::string& name, const std::string& contents) const {
    // The temporary stream is closed at the end of this statement, so the contents are written out
    // before the permissions are set to 0600.
    std::ofstream(certs() / name, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(certs() / name, fs::perms::owner_read | fs::perms::owner_write);
}

// The working directories matter: the programs' default ../certs/FILE is resolved from them and
// has to reach certs().
Command Layout::belcade() const { return program_command(belcade_binary(), server_dir()); }
Command Layout::ostrum() const { return program_command(ostrum_binary(), client_dir()); }
Command Layout::belcade_certs() const { return program_command(belcade_certs_binary(), root()); }

Command configured(Command command, const Layout& layout, const std::string& contents) {
    const fs::path file = layout.root() / "openssl.cnf";
    std::ofstream(file, std::ios::trunc) << contents;
    // Replaces the command's whole env list, as preloaded() does, so when both are applied the
    // later one's entries are the ones that remain.
    command.env = {"OPENSSL_CONF=" + file.string()};
    return command;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// A final LF adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three, and an empty text none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string openssl(const std::vector<std::string>& args, const fs::path& dir) {
    // Built directly rather than by program_command, so openssl runs without the launcher even
    // when the programs under test are the Windows ones.
    const Command command{OPENSSL_COMMAND, args, dir};
    const Outcome outcome = run(command, 60s);
    if (outcome.status != 0) {
        throw std::runtime_error("openssl failed: " + outcome.err);
    }
    return outcome.out;
}

}  // namespace support
