#pragma once
// One whole exchange between a server program and a client program, measured by the kernel's accounting of each.

#include "exchange.h"
#include "process.h"

#include <chrono>
#include <string>

namespace bench {

// One side of a pair: the command that starts it, and the name the figures give it.
struct Side {
    std::string label;
    support::Command command;
};

// How a pair is led through the exchange when its programs take their side of the talk from standard input.
struct Script {
    std::string client_input;    // written to the client's standard input at its start; empty: the input ends at once
    std::string client_done;     // once the client prints this, its standard input closes; empty: it closes at once
    std::string server_trigger;  // once the server prints this, server_reply goes to its standard input, which closes
    std::string server_reply;    // empty: the server's standard input ends at once
    bool server_serves_forever = false;  // stopped with SIGTERM once it has closed the connection and waits again
};

struct ExchangeOutcome {
    support::Outcome server;
    support::Outcome client;
    bool client_started = false;  // false when the server never listened
    double wall_ms = 0;           // from the server's start until both programs have ended
    std::string failure;          // what kept the exchange from running to its end, or empty
};

// Ended by the driver's SIGTERM, or exited on it.
bool stopped_by_terminate(const support::Outcome& outcome);
// User + system time.
double cpu_ms(const support::Outcome& outcome);
long peak_rss_kib(const support::Outcome& outcome);

// Starts the server, waits until it listens on the exchange port over IPv4 or IPv6 (read from the kernel's table, never
// by connecting: a server accepts one connection), starts the client and leads both by the script to their end.
ExchangeOutcome run_exchange(const Side& server, const Side& client, const Script& script,
                             std::chrono::milliseconds timeout);

// True when a socket listens on the exchange port, over IPv4 or IPv6.
bool exchange_port_listening();

}  // namespace bench
