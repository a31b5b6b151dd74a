#pragma once
// One whole exchange between a server program and a client program, measured by the kernel's accounting of each.

#include "exchange.h"
#include "process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Program {
    std::string label;
    std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in PATH
    std::filesystem::path cwd;
};

// How a pair is led through the exchange when its programs take their side of the talk from standard input.
struct Script {
    std::string client_input;    // written to the client's standard input at its start; empty: /dev/null instead
    std::string client_done;     // once the client prints this, its standard input closes; empty: it closes at once
    std::string server_trigger;  // once the server prints this, server_reply goes to its standard input, which closes
    std::string server_reply;    // empty: the server's standard input is /dev/null
    bool server_serves_forever = false;  // stopped with SIGTERM once it has closed the connection and waits again
};

struct ProcessOutcome : support::ProcessRecord {
    bool exited_with(int status) const;
    bool stopped_by_terminate() const;  // ended by the driver's SIGTERM, or exited on it
    double cpu_ms() const;              // user + system time
    long peak_rss_kib() const;
};

struct ExchangeOutcome {
    ProcessOutcome server;
    ProcessOutcome client;
    double wall_ms = 0;   // from the server's start until both programs have ended
    std::string failure;  // what kept the exchange from running to its end, or empty
};

// Starts the server, waits until it listens on the exchange port over IPv4 or IPv6 (read from the kernel's table, never
// by connecting: a server accepts one connection), starts the client and leads both by the script to their end.
ExchangeOutcome run_exchange(const Program& server, const Program& client, const Script& script,
                             std::chrono::milliseconds timeout);

// True when a socket listens on the exchange port, over IPv4 or IPv6.
bool exchange_port_listening();

}  // namespace bench
