#include "harness.h"

#include "private_network.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace harness {

fs::path belcade_binary() { return BELCADE_BINARY; }
fs::path ostrum_binary() { return OSTRUM_BINARY; }
fs::path test_pki_dir() { return TEST_PKI_DIR; }
fs::path variant_pki_dir() { return VARIANT_PKI_DIR; }
fs::path fixture_binary(const std::string& name) { return fs::path(FIXTURE_DIR) / name; }
fs::path source_dir() { return SOURCE_DIR; }
fs::path shared_loopback_lock() { return private_network::shared_loopback_lock(BUILD_DIR); }
bool windows_programs() { return WINDOWS_PROGRAMS; }

Command program_command(const fs::path& program, const fs::path& cwd) {
    const fs::path launcher = PROGRAM_LAUNCHER;
    if (launcher.empty()) {
        return Command{program, {}, cwd, {}, {}};
    }
    return Command{launcher, {program.string()}, cwd, {}, {}, true};
}

namespace {

fs::path make_temp_dir(const char* stem) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    return pattern;
}

// Turns each CR LF of a Windows program's stream into LF; a line end without its CR is a fault of the program.
std::string lf_lines(const std::string& text, const char* stream) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << stream << " has a line end without CR at byte " << i << ":\n" << text;
        }
        lines += text[i];
    }
    return lines;
}

[[noreturn]] void child_fail(const char* what) {
    std::fprintf(stderr, "harness child: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

}  // namespace

Child::Child(const Command& command) : crlf_lines_(command.crlf_lines) {
    const fs::path capture_dir = make_temp_dir("capture");
    out_path_ = capture_dir / "out";
    err_path_ = capture_dir / "err";

    int input_pipe[2];
    if (pipe(input_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> argv_storage{command.program.string()};
    argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto overridden = [&command](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : command.env) {
            if (e.compare(0, name.size(), name) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) env_storage.emplace_back(*e);
    }
    env_storage.insert(env_storage.end(), command.env.begin(), command.env.end());
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string cwd = command.cwd.empty() ? std::string(".") : command.cwd.string();
    const std::string out_path = out_path_.string();
    const std::string err_path = err_path_.string();

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        setsid();
        signal(SIGPIPE, SIG_DFL);
        dup2(input_pipe[0], 0);
        close(input_pipe[0]);
        close(input_pipe[1]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) child_fail("open capture");
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        if (chdir(cwd.c_str()) != 0) child_fail("chdir");
        execve(argv[0], argv.data(), envp.data());
        child_fail("execve");
    }
    close(input_pipe[0]);
    // A child that ignores its input may exit first; losing the rest of the input is then fine.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < command.input.size()) {
        const ssize_t n = write(input_pipe[1], command.input.data() + written, command.input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(input_pipe[1]);
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(out_path_.parent_path(), ignored);
}

bool Child::running() {
    if (reaped_) return false;
    const pid_t r = waitpid(pid_, &raw_status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

Outcome Child::wait(std::chrono::milliseconds timeout) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw_status_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!outcome.timed_out && WIFEXITED(raw_status_)) {
        outcome.status = WEXITSTATUS(raw_status_);
    } else if (WIFSIGNALED(raw_status_)) {
        outcome.signal = WTERMSIG(raw_status_);
    }
    outcome.out = read_file(out_path_);
    outcome.err = read_file(err_path_);
    if (crlf_lines_) {
        outcome.out = lf_lines(outcome.out, "standard output");
        outcome.err = lf_lines(outcome.err, "standard error");
    }
    return outcome;
}

Outcome run(const Command& command, std::chrono::milliseconds timeout) { return Child(command).wait(timeout); }

bool ipv4_listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A") continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

bool wait_for_listener(Child& child, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ipv4_listening(port)) return true;
        if (!child.running()) return false;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

namespace {

PortNetwork take_shared_loopback(const std::string& why) {
    static const private_network::Turn turn(shared_loopback_lock());
    if (!turn.failure().empty()) throw std::runtime_error("no turn on the shared loopback: " + turn.failure());
    std::fprintf(stderr, "exchange port: no network namespace of this test's own (%s); it shares the machine's "
                         "loopback, taking turns on %s\n", why.c_str(), shared_loopback_lock().c_str());
    return PortNetwork::shared_loopback;
}

PortNetwork decide_port_network() {
    const char* const asked = std::getenv(kNetworkVariable);
    const std::string mode = asked != nullptr ? asked : "";
    if (mode == "given") return PortNetwork::given;
    if (mode == "shared") return take_shared_loopback(std::string(kNetworkVariable) + "=shared");
    if (!mode.empty()) throw std::runtime_error(std::string(kNetworkVariable) + " is neither given nor shared: " + mode);
    const std::string failed = private_network::enter();
    return failed.empty() ? PortNetwork::own_namespace : take_shared_loopback(failed);
}

}  // namespace

PortNetwork claim_exchange_port() {
    static const PortNetwork network = decide_port_network();
    return network;
}

Layout::Layout() : root_(make_temp_dir("exchange")) {
    fs::create_directories(certs());
    fs::create_directories(server_dir());
    fs::create_directories(client_dir());
}

Layout::~Layout() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void Layout::install_default_credentials() const {
    fs::copy_file(test_pki_dir() / "ca.pem", certs() / "ca.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(test_pki_dir() / "server.pem", certs() / "server.pem", fs::copy_options::overwrite_existing);
}

void Layout::write_cert_file(const std::string& name, const std::string& contents) const {
    std::ofstream(certs() / name, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(certs() / name, fs::perms::owner_read | fs::perms::owner_write);
}

Command Layout::belcade() const { return program_command(belcade_binary(), server_dir()); }
Command Layout::ostrum() const { return program_command(ostrum_binary(), client_dir()); }

std::string read_file(const fs::path& path) {
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string openssl(const std::vector<std::string>& args, const fs::path& dir) {
    const Command command{OPENSSL_COMMAND, args, dir, {}, {}};
    const Outcome outcome = run(command, 60s);
    if (outcome.status != 0) {
        throw std::runtime_error("openssl failed: " + outcome.err);
    }
    return outcome.out;
}

}  // namespace harness
