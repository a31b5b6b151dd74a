#include "exchange_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// TCP states as /proc/net/tcp writes them.
constexpr int kEstablished = 0x01;
constexpr int kSynReceived = 0x03;
constexpr int kCloseWait = 0x08;
constexpr int kListen = 0x0A;

// How often the tables are read while a server starts or winds down: short against an exchange of milliseconds.
constexpr std::chrono::microseconds kWatchInterval{50};

// True when a socket on the exchange port, as its local end, is in a state that `match` accepts.
template <typename Match>
bool any_exchange_socket(Match match) {
    for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(table_path);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            // "slot: local-address:port remote-address:port state ...", the numbers in hex.
            std::istringstream fields(line);
            std::string slot, local, remote;
            int state = 0;
            fields >> slot >> local >> remote >> std::hex >> state;
            const auto colon = local.rfind(':');
            if (!fields || colon == std::string::npos) continue;
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == kPort && match(state)) return true;
        }
    }
    return false;
}

// True while the server still holds a connection it has not closed.
bool server_connection_open() {
    return any_exchange_socket(
        [](int state) { return state == kEstablished || state == kSynReceived || state == kCloseWait; });
}

// True while the process sleeps in a system call, as a server waiting for its next connection does.
bool sleeping(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < stat.size() && stat[end_of_name + 2] == 'S';
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// A started program with its standard output and error read into its outcome; it is waited on through a process
// descriptor, so that its end wakes the driver like any output does.
class Child {
public:
    Child(const Program& program, bool input_pipe, ProcessOutcome& outcome) : outcome_(outcome) {
        int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
            (input_pipe && pipe2(in_pipe, O_CLOEXEC) != 0))
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

        std::vector<std::string> words = program.argv;
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string cwd = program.cwd.string();

        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            // The driver ignores SIGPIPE; the programs get the default they would have anywhere else.
            std::signal(SIGPIPE, SIG_DFL);
            setpgid(0, 0);
            const int input = input_pipe ? in_pipe[0] : open("/dev/null", O_RDONLY);
            if (dup2(input, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 || chdir(cwd.c_str()) != 0) {
                _exit(127);
            }
            execvp(argv[0], argv.data());
            const std::string message = std::string(argv[0]) + ": " + std::strerror(errno) + "\n";
            [[maybe_unused]] const auto written = write(2, message.data(), message.size());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_ = out_pipe[0];
        err_ = err_pipe[0];
        if (input_pipe) {
            close(in_pipe[0]);
            in_ = in_pipe[1];
        }
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
        outcome_.started = true;
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        stop();
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        close_fd(pidfd_);
    }

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }
    bool output_open() const { return out_ >= 0 || err_ >= 0; }

    void send(const std::string& text) {
        if (in_ < 0 || text.empty()) return;
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) close_fd(in_);
    }
    void close_input() { close_fd(in_); }

    // Adds what is worth waiting for to the poll set.
    void watch(std::vector<pollfd>& fds) const {
        for (int fd : {out_, err_}) {
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        }
        if (!reaped_) fds.push_back({pidfd_, POLLIN, 0});
    }

    // Reads what has arrived and reaps the process once it has ended.
    void collect() {
        drain(out_, outcome_.out);
        drain(err_, outcome_.err);
        if (!reaped_) reap(WNOHANG);
    }

    // Kills the process if it still runs, and keeps what it printed.
    void stop() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            reap(0);
        }
        drain(out_, outcome_.out);
        drain(err_, outcome_.err);
    }

private:
    void reap(int options) {
        pid_t result;
        do {
            result = wait4(pid_, &outcome_.wait_status, options, &outcome_.usage);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) reaped_ = true;
    }

    static void drain(int& fd, std::string& into) {
        if (fd < 0) return;
        char chunk[8192];
        for (;;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                into.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0) {
                close_fd(fd);
                return;
            } else if (errno != EINTR) {
                return;
            }
        }
    }

    ProcessOutcome& outcome_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
};

void wait_for_events(std::initializer_list<const Child*> children, std::chrono::nanoseconds timeout) {
    std::vector<pollfd> fds;
    for (const Child* child : children) child->watch(fds);
    if (fds.empty()) return;
    timeout = std::max(timeout, std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait_time{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    ppoll(fds.data(), fds.size(), &wait_time, nullptr);
}

}  // namespace

bool ProcessOutcome::exited_with(int status) const {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
}

bool ProcessOutcome::stopped_by_terminate() const {
    return (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) || WIFEXITED(wait_status);
}

// The kernel splits a process's time between user and system by sampling, which says little about a process that
// runs for a few milliseconds; their sum is exact.
double ProcessOutcome::cpu_ms() const { return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime); }

long ProcessOutcome::peak_rss_kib() const { return usage.ru_maxrss; }

bool exchange_port_listening() {
    return any_exchange_socket([](int state) { return state == kListen; });
}

ExchangeOutcome run_exchange(const Program& server_program, const Program& client_program, const Script& script,
                             std::chrono::milliseconds timeout) {
    ExchangeOutcome result;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    const std::string port = std::to_string(kPort);

    Child server(server_program, !script.server_reply.empty(), result.server);
    while (!exchange_port_listening()) {
        wait_for_events({&server}, kWatchInterval);
        server.collect();
        if (server.reaped()) {
            server.stop();
            result.failure = server_program.label + " ended before it listened on port " + port;
            return result;
        }
        if (Clock::now() >= deadline) {
            server.stop();
            result.failure = server_program.label + " did not listen on port " + port + " in time";
            return result;
        }
    }

    Child client(client_program, !script.client_input.empty(), result.client);
    client.send(script.client_input);
    if (script.client_done.empty()) client.close_input();

    bool replied = false;
    bool answered = false;
    bool terminated = false;
    while (!server.reaped() || !client.reaped() || server.output_open() || client.output_open()) {
        const bool winding_down = script.server_serves_forever && client.reaped() && !terminated;
        wait_for_events({&server, &client}, winding_down ? kWatchInterval : deadline - Clock::now());
        const bool running = !server.reaped() || !client.reaped();
        server.collect();
        client.collect();
        if (running && server.reaped() && client.reaped()) {
            result.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }

        const auto printed = [](const ProcessOutcome& outcome, const std::string& text) {
            return !text.empty() && outcome.out.find(text) != std::string::npos;
        };
        if (!replied && !script.server_reply.empty() && printed(result.server, script.server_trigger)) {
            server.send(script.server_reply);
            server.close_input();
            replied = true;
        }
        if (!answered && printed(result.client, script.client_done)) {
            client.close_input();
            answered = true;
        }
        if (winding_down && !server.reaped() && !server_connection_open() && sleeping(server.pid())) {
            kill(server.pid(), SIGTERM);
            terminated = true;
        }
        if (Clock::now() >= deadline) {
            server.stop();
            client.stop();
            result.failure = "did not end in time";
            return result;
        }
    }
    return result;
}

}  // namespace bench
