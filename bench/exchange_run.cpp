#include "exchange_run.h"

#include "shared_with_peers.h"
#include "tcp_table.h"

#include <csignal>
#include <fstream>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using support::Families;
using support::TcpState;

// How often the tables are read while a server starts or winds down: short against an exchange of milliseconds.
constexpr std::chrono::microseconds kWatchInterval{50};

// True while the server still holds a connection it has not closed.
bool server_connection_open() {
    return support::tcp_socket_in(kPort, {TcpState::established, TcpState::syn_received, TcpState::close_wait},
                                  Families::ipv4_and_ipv6);
}

// True while the process sleeps in a system call, as a server waiting for its next connection does.
bool sleeping(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < stat.size() && stat[end_of_name + 2] == 'S';
}

double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// The side's command, its standard input held open where the script talks to it.
support::Command command_of(const Side& side, const std::string& input, bool talks) {
    support::Command command = side.command;
    command.input = input;
    command.hold_input = talks;
    return command;
}

}  // namespace

bool stopped_by_terminate(const support::Outcome& outcome) { return outcome.signal == SIGTERM || outcome.status >= 0; }

// The kernel splits a process's time between user and system by sampling, which says little about a process that
// runs for a few milliseconds; their sum is exact.
double cpu_ms(const support::Outcome& outcome) {
    return milliseconds(outcome.usage.ru_utime) + milliseconds(outcome.usage.ru_stime);
}

long peak_rss_kib(const support::Outcome& outcome) { return outcome.usage.ru_maxrss; }

bool exchange_port_listening() { return support::tcp_socket_in(kPort, {TcpState::listen}, Families::ipv4_and_ipv6); }

ExchangeOutcome run_exchange(const Side& server_side, const Side& client_side, const Script& script,
                             std::chrono::milliseconds timeout) {
    ExchangeOutcome result;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    const std::string& port = support::kPortText;

    support::Process server(command_of(server_side, "", !script.server_reply.empty()), result.server);
    if (!support::wait_while_running(server, exchange_port_listening, deadline, kWatchInterval)) {
        result.failure = server_side.label + (server.reaped() ? " ended before it listened on port " + port
                                                              : " did not listen on port " + port + " in time");
        server.stop();
        return result;
    }

    support::Process client(command_of(client_side, script.client_input, !script.client_done.empty()), result.client);
    result.client_started = true;

    bool replied = false;
    bool answered = false;
    bool terminated = false;
    while (!server.reaped() || !client.reaped()) {
        const bool winding_down = script.server_serves_forever && client.reaped() && !terminated;
        support::wait_for_events({&server, &client}, winding_down ? kWatchInterval : deadline - Clock::now());
        server.collect();
        client.collect();
        if (server.reaped() && client.reaped()) {
            result.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }

        const auto printed = [](const support::Outcome& outcome, const std::string& text) {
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
