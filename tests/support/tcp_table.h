#pragma once
// The tests' and the benchmark's reader of the kernel's table of TCP sockets (the demo's script reads it in a line of
// its own): whether a port listens, or holds a connection in some state, found without connecting to it (a server
// accepts one connection). Linux only: /proc/net/tcp and tcp6.

#include <cstdint>
#include <initializer_list>

namespace support {

// TCP states as /proc/net/tcp writes them.
enum class TcpState {
    established = 0x01,
    syn_received = 0x03,
    time_wait = 0x06,
    close_wait = 0x08,
    listen = 0x0A,
};

enum class Families { ipv4, ipv4_and_ipv6 };

// True when a socket whose local port is the port is in one of the states; a table that cannot be read holds none.
bool tcp_socket_in(std::uint16_t port, std::initializer_list<TcpState> states, Families families = Families::ipv4);

}  // namespace support
