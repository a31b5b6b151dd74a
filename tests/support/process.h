#pragma once
// Starts a program in a directory of a run layout and keeps what it prints and how it ended; the one way the tests and
// the benchmark start the programs they watch. Linux only: process descriptors and wait4.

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

struct Launch {
    std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in PATH
    fs::path cwd;                   // empty: the current directory
    std::vector<std::string> env;   // NAME=value entries that replace or add to the current environment
    // Standard descriptors given otherwise than the pipes: each pair the program's descriptor and the caller's
    // descriptor put there, or kClosedDescriptor to start the program with that descriptor closed.
    std::vector<std::pair<int, int>> descriptors{};
};

constexpr int kClosedDescriptor = -1;

// Whether the program's standard input stays open for send() until close_input(), or ends at once.
enum class Input { ends_at_once, held };

// What a started program printed and how it ended, filled in by its Process.
struct ProcessRecord {
    bool started = false;
    bool reaped = false;
    int wait_status = 0;  // as wait4 gives it, once reaped
    rusage usage{};       // the kernel's accounting of the process, once reaped
    std::string out;
    std::string err;
};

// A started program in a session of its own (no controlling terminal), its output read through pipes into the record,
// waited on through a process descriptor so that its end wakes a poll like any output does. Throws std::runtime_error
// when it cannot be started; a program that cannot be executed ends with status 127 and says why on standard error.
class Process {
public:
    Process(const Launch& launch, Input input, ProcessRecord& record);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills the program if it still runs

    pid_t pid() const { return pid_; }
    bool reaped() const { return record_.reaped; }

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

    ProcessRecord& record_;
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
