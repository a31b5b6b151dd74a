/*
 * Runs a command as a child with pipes on its standard streams, and gathers its output, end and
 * resource usage in an Outcome. The constructor forks, sends the input and leaves the output pipes
 * non-blocking. The waiting functions then alternate between sleeping in ppoll and calling
 * collect, which reads what has come and checks for the end. Reaping happens once and closes the
 * output pipes; the destructor kills a child still running.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace support {

namespace {

// Room for all that a program of the tests prints while nobody reads, so that it never blocks on a full pipe.
constexpr int kPipeCapacity = 1 << 20;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// The -1 marks the end as closed, which send, watch and drain test for, and makes a second call
// harmless.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// With O_CLOEXEC the child's spare copies vanish at exec. Otherwise it would hold the writing end
// of its own input and never see that input end.
void open_pipe(int (&ends)[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
}

// The name of an environment entry, NAME=value or NAME alone.
std::string entry_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The current environment with the command's entries in place of those of the same name, and without those that the
// command names alone.
std::vector<std::string> environment(const std::vector<std::string>& overrides) {
    // With overrides "LANG=C" and "HOME", both inherited entries are dropped here and only
    // "LANG=C" is added below.
    const auto overridden = [&overrides](const std::string& entry) {
        const std::string name = entry_name(entry);
        return std::any_of(overrides.begin(), overrides.end(),
                           [&name](const std::string& e) { return entry_name(e) == name; });
    };
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) entries.emplace_back(*e);
    }
    std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(entries),
                 [](const std::string& e) { return e.find('=') != std::string::npos; });
    return entries;
}

// The pointers lead into the given strings, which must outlive the list unchanged; exec needs the
// null at its end.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (auto& word : words) list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

// Runs in the forked child, so it leaves by _exit: unwinding or exit handlers would act on copies
// of the parent's state. The message reaches the parent as the program's standard error, and 127
// is the shell's status for a command not found.
[[noreturn]] void child_fail(const char* program, const char* what) {
    const std::string message = std::string(program) + ": " + what + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const auto written = write(2, message.data(), message.size());
    _exit(127);
}

// How the program ended, from the status wait4 gave.
void decode(int wait_status, Outcome& outcome) {
    if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
}

}  // namespace

fs::path make_temp_dir(const std::string& stem) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern ends
    // up as the directory's path.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    return pattern;
}

Process::Process(const Command& command, Outcome& outcome) : outcome_(outcome) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    open_pipe(out_pipe);
    open_pipe(err_pipe);
    open_pipe(in_pipe);
    for (const int fd : {out_pipe[0], err_pipe[0]}) fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);

    // Words, environment and directory are prepared before the fork, leaving the child little to
    // do before exec.
    std::vector<std::string> words{command.program.string()};
    words.insert(words.end(), command.args.begin(), command.args.end());
    std::vector<std::string> entries = environment(command.env);
    const std::vector<char*> argv = pointers(words);
    const std::vector<char*> envp = pointers(entries);
    const std::string cwd = command.cwd.empty() ? std::string(".") : command.cwd.string();

    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // A session of its own detaches the child from the parent's terminal and its signals.
        setsid();
        // The parent ignores SIGPIPE; the programs get the default they would have anywhere else.
        std::signal(SIGPIPE, SIG_DFL);
        if (dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) {
            child_fail(argv[0], "dup2");
        }
        // Comes after the standard three, so that a command can replace or close those too.
        for (const auto& [number, source] : command.descriptors) {
            if (source == kClosed) {
                close(number);
            } else if (dup2(source, number) < 0) {
                child_fail(argv[0], "dup2");
            }
        }
        // Comes before exec, so a relative program path with a slash is resolved from the new
        // directory. A bare name is searched in the parent's PATH, not in the one the command
        // sets.
        if (chdir(cwd.c_str()) != 0) child_fail(argv[0], "chdir");
        execvpe(argv[0], argv.data(), envp.data());
        child_fail(argv[0], "exec");
    }
    // While the parent kept these ends, it would never read an end of the output, nor get EPIPE
    // when the program stops reading.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    // Lets drain stop when a pipe is empty for now. The input end stays blocking, so send waits
    // for room.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // A program that ends before reading what it is sent must not end its parent.
    std::signal(SIGPIPE, SIG_IGN);
    // The descriptor turns readable when the child ends, so one ppoll can wait for output and end
    // together.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        const std::string reason = std::string("pidfd_open: ") + std::strerror(errno);
        // A constructor that throws runs no destructor, so the child must be killed and reaped
        // here.
        stop();
        throw std::runtime_error(reason);
    }
    send(command.input);
    if (!command.hold_input) close_input();
}

Process::~Process() {
    stop();
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    close_fd(pidfd_);
}

void Process::send(const std::string& text) {
    std::size_t written = 0;
    while (in_ >= 0 && written < text.size()) {
        const ssize_t n = write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A failed write, EPIPE above all, means nobody reads any more: closing the end ends the
        // loop and turns later sends into no-ops.
        if (n <= 0) close_fd(in_);
        if (n > 0) written += static_cast<std::size_t>(n);
    }
}

void Process::close_input() { close_fd(in_); }

void Process::watch(std::vector<pollfd>& fds) const {
    for (const int fd : {out_, err_}) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    // After the end the descriptor stays readable and would make each ppoll return at once, so a
    // reaped process is left out.
    if (!reaped_) fds.push_back({pidfd_, POLLIN, 0});
}

void Process::collect() {
    drain();
    if (!reaped_) reap(WNOHANG);
}

void Process::stop() {
    if (!reaped_ && pid_ > 0) {
        // Until it is reaped, the child keeps its pid, so the signal cannot hit another process.
        // The reap that follows may block, as SIGKILL cannot be ignored.
        kill(pid_, SIGKILL);
        reap(0);
    }
    drain();
}

void Process::reap(int options) {
    pid_t result;
    int wait_status = 0;
    do {
        result = wait4(pid_, &wait_status, options, &outcome_.usage);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means that the child still runs, and nothing is recorded.
    if (result != pid_) return;
    reaped_ = true;
    decode(wait_status, outcome_);
    // What the program printed is all in the pipes now; a process it left behind may hold them open, unread.
    drain();
    close_fd(out_);
    close_fd(err_);
}

// Takes whatever both pipes hold now without waiting. A read of 0 means that no writer is left,
// and closes the end; EINTR tries again, and other errors, such as EAGAIN on an empty pipe, leave
// it open for the next call.
void Process::drain() {
    for (auto [fd, into] : {std::pair{&out_, &outcome_.out}, std::pair{&err_, &outcome_.err}}) {
        char chunk[8192];
        while (*fd >= 0) {
            const ssize_t got = read(*fd, chunk, sizeof chunk);
            if (got > 0) {
                into->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0) {
                close_fd(*fd);
            } else if (errno != EINTR) {
                break;
            }
        }
    }
}

void wait_for_events(std::initializer_list<const Process*> processes, std::chrono::nanoseconds timeout) {
    std::vector<pollfd> fds;
    for (const Process* process : processes) process->watch(fds);
    if (fds.empty()) return;
    // ppoll rejects a negative time, which a deadline just passed would give.
    timeout = std::max(timeout, std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // 1.5 seconds become 1 second and 500000000 nanoseconds, as the nanosecond part must stay
    // below a full second.
    const timespec wait_time{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    // The result is not needed: after an event, a timeout or a signal alike, the callers collect
    // and check again.
    ppoll(fds.data(), fds.size(), &wait_time, nullptr);
}

// Collects before looking at the clock, so a process that has already ended gives true even past
// the deadline. False means that it was killed here, with its output so far kept.
bool wait_until_ended(Process& process, std::chrono::steady_clock::time_point deadline) {
    process.collect();
    while (!process.reaped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            process.stop();
            return false;
        }
        wait_for_events({&process}, deadline - now);
        process.collect();
    }
    return true;
}

// Asks ready first, so a condition already met wins over an ended process or a passed deadline.
// Unlike wait_until_ended, it leaves the process running when time is up.
bool wait_while_running(Process& process, const std::function<bool()>& ready,
                        std::chrono::steady_clock::time_point deadline, std::chrono::nanoseconds interval) {
    while (!ready()) {
        process.collect();
        if (process.reaped() || std::chrono::steady_clock::now() >= deadline) return false;
        // No descriptor tells when ready changes, so it is asked again at least once per interval,
        // and sooner on output or the end. The wait is not cut to the deadline, which may be
        // overrun by about one interval.
        wait_for_events({&process}, interval);
    }
    return true;
}

}  // namespace support
