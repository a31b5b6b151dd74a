/*
 * Bounds accepting, connecting and other waits on the peer by polling non-blocking sockets against
 * one absolute deadline. The deadline is taken once at the start of a step, so repeated waits
 * share it instead of each starting afresh. A limit of 0 skips all of this and leaves the plain
 * blocking call. The two public wrappers time the step around that work, and only a success ends
 * the step and records the connection.
 */
#include "time_limit.h"

#include <climits>
#include <cstring>

std::int64_t deadline_after(TimeLimit limit) {
    // The cast precedes the product, so it is computed in 64 bits: a limit of 5 adds 5000.
    return monotonic_milliseconds() + static_cast<std::int64_t>(limit.seconds) * 1000;
}

void wait_for_peer(SOCKET s, bool to_write, std::int64_t deadline, TimeLimit limit, const char* call, int status) {
    for (;;) {
        static_assert(kLongestTimeLimit * 1000 <= INT_MAX, "the longest limit fits an int of milliseconds");
        const std::int64_t left = deadline - monotonic_milliseconds();
        // What is left is computed anew each round, so an interrupted wait resumes with the
        // remainder. At or past the deadline the socket is not polled, and the 0 takes the timeout
        // branch.
        const int ready = left > 0 ? wait_for_socket(s, to_write, static_cast<int>(left)) : 0;
        if (ready > 0) {
            return;
        }
        if (ready == 0) {
            print_error(kTimedOutReport, call, limit.seconds);
            fail_step(call, status);
        }
        const int error = WSAGetLastError();
        if (!interrupted(error)) {
            report_socket_layer_error(call, error);
            fail_step(call, status);
        }
    }
}

void limit_waits(SOCKET s, TimeLimit limit) {
    if (limit.seconds != 0) {
        require_socket(stop_blocking(s), kStopBlockingCall);
    }
}

namespace {

SOCKET accept_waiting(SOCKET listener, Endpoint& peer, TimeLimit limit) {
    peer.length = sizeof peer.address;
    if (limit.seconds == 0) {
        return accept(listener, reinterpret_cast<sockaddr*>(&peer.address), &peer.length);
    }
    limit_waits(listener, limit);
    const std::int64_t deadline = deadline_after(limit);
    for (;;) {
        // accept overwrites the length with the size it stored, so each attempt must offer the
        // full buffer again.
        peer.length = sizeof peer.address;
        const SOCKET connection = accept(listener, reinterpret_cast<sockaddr*>(&peer.address), &peer.length);
        if (connection != INVALID_SOCKET || !would_block(WSAGetLastError())) {
            return connection;
        }
        wait_for_peer(listener, false, deadline, limit, "accept", kExitSocket);
    }
}

int connect_waiting(SOCKET s, const Endpoint& address, TimeLimit limit) {
    if (limit.seconds == 0) {
        return connect(s, socket_address(address), address.length);
    }
    limit_waits(s, limit);
    const std::int64_t deadline = deadline_after(limit);
    const int result = connect(s, socket_address(address), address.length);
    if (result == 0 || !connect_in_progress(WSAGetLastError())) {
        return result;
    }
    // The wait tells only that the attempt is over; whether it succeeded is asked of the socket
    // afterwards.
    wait_for_peer(s, true, deadline, limit, "connect", kExitSocket);
    return connect_outcome(s);
}

}  // namespace

SOCKET accept_within(SOCKET listener, Endpoint& peer, TimeLimit limit) {
    begin_step(Timed::accept);
    const SOCKET connection = accept_waiting(listener, peer, limit);
    if (connection != INVALID_SOCKET) {
        end_step(Timed::accept);
        record_connection(connection);
    }
    return connection;
}

int connect_within(SOCKET s, const Endpoint& address, TimeLimit limit) {
    begin_step(Timed::connect);
    const int result = connect_waiting(s, address, limit);
    if (result == 0) {
        end_step(Timed::connect);
        record_connection(s);
    }
    return result;
}

Timed timed_step_of(const char* call) { return std::strcmp(call, "SSL_write") == 0 ? Timed::write : Timed::handshake; }
