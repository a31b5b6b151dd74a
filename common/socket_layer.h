#pragma once
// The socket layer under its Windows Sockets names: the real one on Windows, a thin stand-in on POSIX.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SD_SEND = SHUT_WR;

// Nothing to stop on POSIX; returns 0.
int WSACleanup();
// The error number of the last failed socket call.
int WSAGetLastError();
// Closes the socket; returns 0, or -1 with errno set.
int closesocket(SOCKET s);
#endif

// Lets a server restarted right after an exchange bind its port while the old connection lingers in TIME_WAIT, as
// Windows Sockets does; a second live listener is still refused. Returns 0, or -1 with the error set.
int allow_quick_rebind(SOCKET listener);

// Writes "<call>: <the system's text for the socket layer's error>" and a line end to standard error: the C library's
// text on POSIX, as perror gives it; on Windows, whose socket calls leave errno alone, the system's message and
// " (<code>)".
void report_socket_layer_error(const char* call, int error);

// Room for an IPv4 or IPv6 address as text, with its terminating zero.
constexpr std::size_t kAddressTextSize = 46;
// Writes the address of length 4 (IPv4) or 16 (IPv6) bytes, in network order, as the system writes it as text; false
// for another length, or when the system cannot.
bool address_text(const void* address, std::size_t length, char (&text)[kAddressTextSize]);

#ifdef _WIN32
// Writes "<call>: <the system's message for the error> (<code>)" and a line end to standard error, with the unknown
// text where the system has no message for it.
void report_windows_error(const char* call, unsigned long error, const char* unknown);
#endif

// An address of the exchange, IPv4 or IPv6 alike: its family's own socket address within the storage, and that form's
// length, as the socket calls take them.
struct Endpoint {
    sockaddr_storage address;
    socklen_t length;
};

// Fills the endpoint of an IPv4 or IPv6 literal (nothing is resolved) on the port: the family's socket address zeroed,
// then its family, address and port in network order. Returns false for any other text, the endpoint left as it was.
bool read_endpoint(const char* literal, std::uint16_t port, Endpoint& endpoint);

// The IPv4 endpoint of the address (in host order) on the port: the socket address zeroed, then its family, address
// and port in network order.
Endpoint ipv4_endpoint(std::uint32_t address, std::uint16_t port);

// The endpoint as the socket calls take it.
inline const sockaddr* socket_address(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr*>(&endpoint.address);
}

// Makes an IPv6 listener take IPv6 peers alone, as the systems differ in their default; an IPv4 one is left as it is.
// Returns 0, or -1 with the error set.
int listen_on_family_alone(SOCKET listener, const Endpoint& endpoint);

// The name of the call that stop_blocking makes, for its report.
extern const char* const kStopBlockingCall;
// Makes the socket's calls return at once where they would wait; returns 0, or -1 with the error set.
int stop_blocking(SOCKET s);
// Waits at most the milliseconds for the socket to be readable (or writable, or failed, which the next call on it or
// connect_outcome tells); returns 1 when it is, 0 when the time has passed, or -1 with the error set.
int wait_for_socket(SOCKET s, bool to_write, int milliseconds);
// Whether the error says that a call which does not block would have had to wait.
bool would_block(int error);
// Whether the error says that a connect of a socket whose calls return at once goes on after the call.
bool connect_in_progress(int error);
// The end of such a connect once the socket is ready for writing: 0, or -1 with the error set to why it failed.
int connect_outcome(SOCKET s);
// Whether the error says that a wait was cut short by a signal.
bool interrupted(int error);
// Clears the socket layer's last error, so that a call which sets none is not taken for one that failed before.
void clear_socket_error();
// Sets the socket layer's last error back to one taken before.
void set_socket_error(int error);
// Whether the error says that the peer has reset or closed the connection, so that no call on it waits any more.
bool connection_lost(int error);
// A clock in milliseconds that no change of the system's time moves.
std::int64_t monotonic_milliseconds();

// Socket-layer check: starts Windows Sockets at version 2.2. When it cannot start, writes "WSAStartup: <the system's
// text> (<code>)" to standard error, and when it grants another version, stops it again and then writes
// "WSAStartup: Windows Sockets granted version <major>.<minor>, not 2.2"; either way it exits with status 69. On POSIX
// there is nothing to start.
void require_socket_layer();

// Makes the socket's writes leave at once, not held back until earlier data is acknowledged (Nagle's algorithm).
// Returns 0, or -1 with the error set.
int send_without_delay(SOCKET connection);
