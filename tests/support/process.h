#pragma once
// The one vocabulary of a program run, for the tests and the benchmark alike: a Command says what to start, a Process
// starts it and keeps what it printed and how it ended in an Outcome. Linux only: process descriptors and wait4.

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// The run layout a pair runs in: ROOT/certs, and ROOT/server and ROOT/client, the programs' working directories.
struct RunLayout {
    fs::path root;

    fs::path certs() const { return root / "certs"; }
    fs::path server_dir() const { return root / "server"; }
    fs::path client_dir() const { return root / "client"; }
};

// A new directory of the caller's own, STEM-XXXXXX under TMPDIR or, where that is unset or empty, /tmp. Throws
// std::runtime_error when it cannot be made.
fs::path make_temp_dir(const std::string& stem);

// What to start, where, and with what input and descriptors.
struct Command {
    fs::path program;  // a path, or a name looked up in PATH
    std::vector<std::string> args{};
    fs::path cwd{};  // empty: the current directory
    // NAME=value entries that replace or add to the current environment, and NAME entries that remove NAME from it
    std::vector<std::string> env{};
    std::string input{};  // written to standard input, which is then closed unless held
    // The program's text streams end their lines in CR LF, as the Windows C runtime writes them: a test's outcome holds
    // each CR LF as LF, and a line end without its CR fails the test (harness.h's Child).
    bool crlf_lines = false;
    bool hold_input = false;  // standard input stays open after the input, until close_input() (a test's wait)
    // Standard descriptors given otherwise than the output captures and the input: each pair the program's descriptor
    // and the caller's descriptor put there, or kClosed to start the program with that descriptor closed.
    std::vector<std::pair<int, int>> descriptors{};
};

constexpr int kClosed = -1;

// The command of a command line's words, the first of them the program, run in the directory.
inline Command command_line(const std::vector<std::string>& words, const fs::path& cwd = {}) {
    return Command{words.front(), {words.begin() + 1, words.end()}, cwd};
}

// The command run by a wrapper program, which takes the program and its arguments after arguments of its own (a shell,
// valgrind); the wrapper runs where the command would, with its environment, input and descriptors.
inline Command run_by(Command command, const fs::path& wrapper, std::vector<std::string> wrapper_args) {
    wrapper_args.push_back(command.program.string());
    wrapper_args.insert(wrapper_args.end(), command.args.begin(), command.args.end());
    command.program = wrapper;
    command.args = std::move(wrapper_args);
    return command;
}

// What a started program printed and how it ended, filled in by its Process as it runs.
struct Outcome {
    int status = -1;         // exit status, or -1 while it runs and when it died by a signal
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // killed at the deadline of a test's wait for its end (harness.h's Child)
    std::string out;
    std::string err;
    rusage usage{};  // the kernel's accounting of the process, once it has ended
};

// A started program in a session of its own (no controlling terminal), its output read through pipes into the outcome,
// waited on through a process descriptor so that its end wakes a poll like any output does. Throws std::runtime_error
// when it cannot be started; a program that cannot be executed ends with status 127 and says why on standard error.
class Process {
public:
    Process(const Command& command, Outcome& outcome);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills the program if it still runs

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }

    // Writes the text to a held standard input; a program that no longer reads it loses the rest.
    void send(const std::string& text);
    void close_input();

    // Adds what is worth waiting for to a poll set.
    void watch(std::vector<pollfd>& fds) const;
    // Reads what has arrived and reaps the program once it has ended, with all that it printed.
    void collect();
    // Kills the program if it still runs, and keeps what it printed.
    void stop();

private:
    void reap(int options);
    void drain();

    Outcome& outcome_;
    bool reaped_ = false;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Waits until one of the programs prints, ends, or the timeout passes.
void wait_for_events(std::initializer_list<const Process*> processes, std::chrono::nanoseconds timeout);

// Waits for the program's end; past the deadline it is killed. True when it ended by itself.
bool wait_until_ended(Process& process, std::chrono::steady_clock::time_point deadline);

// Waits until `ready` holds, asking again at each interval or output of the program; false when the program ends first
// or the deadline passes, which leaves it running.
bool wait_while_running(Process& process, const std::function<bool()>& ready,
                        std::chrono::steady_clock::time_point deadline, std::chrono::nanoseconds interval);

}  // namespace support
