#pragma once
// The time limit on the steps that wait on the peer: none unless --timeout gives one; under one each such step ends
// with its own status once it has waited that long in all, however the peer trickles its bytes.

#include "checks.h"
#include "exchange.h"
#include "run_record.h"
#include "socket_layer.h"

#include <openssl/ssl.h>

#include <cstdint>

// A whole number of seconds for each step; 0 is none, and every step waits as long as its peer takes.
struct TimeLimit {
    unsigned seconds = 0;
};

// The moment, on monotonic_milliseconds' clock, at which a step that starts now has waited the limit.
std::int64_t deadline_after(TimeLimit limit);

// Waits until the socket is ready for reading (or writing); past the deadline writes "<call>: timed out after <limit>
// s" to standard error and exits with the step's status, as it does with the socket layer's report if the wait fails.
void wait_for_peer(SOCKET s, bool to_write, std::int64_t deadline, TimeLimit limit, const char* call, int status);

// Under a limit makes the socket's calls return at once, so that each step waits for the peer itself; without one
// leaves the socket as it is. A socket that refuses is reported as the socket check reports it, with status 1.
void limit_waits(SOCKET s, TimeLimit limit);

// The timed step of a TLS call that require_tls_within makes: SSL_write's, or else the handshake's.
Timed timed_step_of(const char* call);

// Accepts one connection into the peer's endpoint, of either family, and returns accept's result: waiting as long as it
// takes without a limit; under one, past the limit it exits with status 1 after the line "accept: timed out after
// <limit> s". The record keeps the wait's time and, accepted, both ends of the connection.
SOCKET accept_within(SOCKET listener, Endpoint& peer, TimeLimit limit);

// Connects the socket to the address and returns connect's result: waiting as long as the system takes without a limit;
// under one the socket's calls return at once from here on, and past the limit it exits with status 1 after the line
// "connect: timed out after <limit> s". The record keeps the step's time and, connected, both ends.
int connect_within(SOCKET s, const Endpoint& address, TimeLimit limit);

// Runs a TLS call of a step and returns its last result: once, as it blocks, without a limit; under one, again each
// time the library waits for the socket, until the limit from the step's start, then exits with status 2 after the line
// "<name>: timed out after <limit> s".
template <typename Call>
int within_limit(TimeLimit limit, const SSL* ssl, const char* name, Call call) {
    if (limit.seconds == 0) {
        return call();
    }
    const std::int64_t deadline = deadline_after(limit);
    for (;;) {
        clear_socket_error();
        const int result = call();
        const int reason = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            return result;
        }
        wait_for_peer(static_cast<SOCKET>(SSL_get_fd(ssl)), reason == SSL_ERROR_WANT_WRITE, deadline, limit, name,
                      kExitTls);
    }
}

// The TLS check of a handshake or a write that waits on the peer within the limit; the record keeps the step's time
// and the bytes a write sent.
template <typename Call>
void require_tls_within(TimeLimit limit, const SSL* ssl, const char* name, Call call) {
    const Timed step = timed_step_of(name);
    begin_step(step);
    const int result = within_limit(limit, ssl, name, call);
    require_tls(ssl, result, name);
    end_step(step);
    if (step == Timed::write) {
        record_sent(result);
    }
}

// The TLS check of the read, within the limit: returns the byte count, or 0 after a close alert; the record keeps the
// step's time.
template <typename Call>
int require_tls_read_within(TimeLimit limit, const SSL* ssl, Call call) {
    begin_step(Timed::read);
    const int count = require_tls_read(ssl, within_limit(limit, ssl, "SSL_read", call));
    end_step(Timed::read);
    return count;
}
