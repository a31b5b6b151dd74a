#pragma once
// The socket layer under its Windows Sockets names: the real one on Windows, a thin stand-in on POSIX.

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

// Lets a server restarted right after an exchange bind its port while the old connection lingers in TIME_WAIT, as Windows
// Sockets does; a second live listener is still refused. Returns 0, or -1 with the error set.
int allow_quick_rebind(SOCKET listener);

// Writes "<call>: <the system's text for the socket layer's error>" and a line end to standard error: the C library's
// text on POSIX, as perror gives it; on Windows, whose socket calls leave errno alone, the system's message and
// " (<code>)".
void report_socket_layer_error(const char* call, int error);

// The exchange endpoint: a zeroed IPv4 address with the given address (network order) and port 1111 in network order.
sockaddr_in exchange_endpoint(std::uint32_t address);

// Socket-layer check: starts Windows Sockets at version 2.2. When it cannot start, writes "WSAStartup: <the system's
// text> (<code>)" to standard error, and when it grants another version, stops it again and then writes
// "WSAStartup: Windows Sockets granted version <major>.<minor>, not 2.2"; either way it exits with status 69. On POSIX
// there is nothing to start.
void require_socket_layer();

// Makes the socket's writes leave at once, not held back until earlier data is acknowledged (Nagle's algorithm).
// Returns 0, or -1 with the error set.
int send_without_delay(SOCKET connection);
