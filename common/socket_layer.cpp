/*
 * Implements one set of socket calls twice, for POSIX and for Windows Sockets, with _WIN32
 * choosing the half at compile time; the address functions at the end serve both. Failures travel
 * through the platform's last error, errno or the Windows Sockets one, which callers read with
 * WSAGetLastError and hand to predicates such as would_block or interrupted. A connect that does
 * not wait goes through stop_blocking, the connect itself, connect_in_progress, wait_for_socket
 * for writing and then connect_outcome. Error reports go out by print_error, so they land in the
 * run's record too.
 */
#include "socket_layer.h"

#include "exchange.h"
#include "run_record.h"

#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

int closesocket(SOCKET s) { return close(s); }

int allow_quick_rebind(SOCKET listener) {
    const int on = 1;
    return setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void report_socket_layer_error(const char* call, int error) { print_error("%s: %s\n", call, std::strerror(error)); }

void require_socket_layer() {}

int send_without_delay(SOCKET connection) {
    const int on = 1;
    return setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

const char* const kStopBlockingCall = "fcntl";

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK is added to them.
int stop_blocking(SOCKET s) {
    const int flags = fcntl(s, F_GETFL);
    return flags == -1 ? -1 : fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

// poll reports an error or a hang-up even though only POLLIN or POLLOUT is asked for, so a failed
// connect ends the wait as well. With one descriptor the result can only be 1, 0 or -1; a signal
// gives -1 with EINTR, which interrupted recognises.
int wait_for_socket(SOCKET s, bool to_write, int milliseconds) {
    pollfd waited{s, static_cast<short>(to_write ? POLLOUT : POLLIN), 0};
    return poll(&waited, 1, milliseconds);
}

// POSIX lets the two numbers differ, so both are tested.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool connect_in_progress(int error) { return error == EINPROGRESS; }

// Reading SO_ERROR also clears it, so the outcome can be had only once. For a refused connect
// getsockopt itself succeeds and yields ECONNREFUSED, which moves into errno before -1 is
// returned.
int connect_outcome(SOCKET s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return -1;
    }
    errno = error;
    return error == 0 ? 0 : -1;
}

bool interrupted(int error) { return error == EINTR; }

void clear_socket_error() { errno = 0; }

void set_socket_error(int error) { errno = error; }

// EPIPE comes back as an error only while SIGPIPE is ignored, which hold_standard_streams
// arranges; otherwise the signal would end the process first.
bool connection_lost(int error) { return error == ECONNRESET || error == EPIPE; }

std::int64_t monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow. 12 s and
    // 345678901 ns give 12000 + 345 = 12345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
#else
// Windows binds over TIME_WAIT by itself; its SO_REUSEADDR would let a second live listener steal the port.
int allow_quick_rebind(SOCKET) { return 0; }

void report_windows_error(const char* call, unsigned long error, const char* unknown) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // The system's messages end in a line break of their own; the report's line end replaces it.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        --length;
    }
    // The length leaves out the terminating zero, so this index stays inside the buffer; it is 0
    // when the system has no message, and the unknown text is printed instead.
    text[length] = '\0';
    print_error("%s: %s (%lu)\n", call, length > 0 ? text : unknown, error);
}

void report_socket_layer_error(const char* call, int error) {
    report_windows_error(call, static_cast<unsigned long>(error), "unknown Windows Sockets error");
}

void require_socket_layer() {
    WSADATA data;
    // WSAStartup returns its error itself: WSAGetLastError is not to be called before the layer is up.
    const int error = WSAStartup(kSocketLayerVersion, &data);
    if (error != 0) {
        report_socket_layer_error("WSAStartup", error);
        fail_step("WSAStartup", kExitSocketLayer);
    }
    // The low byte holds the major version and the high byte the minor one: 0x0101 reads as 1.1.
    const unsigned major = data.wVersion & 0xffU;
    const unsigned minor = static_cast<unsigned>(data.wVersion) >> 8;
    if (data.wVersion != kSocketLayerVersion) {
        // The layer did start, so it is stopped here; fail_step never returns to do it later.
        WSACleanup();
        print_error("WSAStartup: Windows Sockets granted version %u.%u, not 2.2\n", major, minor);
        fail_step("WSAStartup", kExitSocketLayer);
    }
}

int send_without_delay(SOCKET connection) {
    const BOOL on = TRUE;
    return setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

const char* const kStopBlockingCall = "ioctlsocket";

int stop_blocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on);
}

// select rather than WSAPoll: before Windows 10 2004, WSAPoll never reports a connect that failed, and waits out its
// time; select names it among the exceptions.
int wait_for_socket(SOCKET s, bool to_write, int milliseconds) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // 2500 milliseconds become 2 seconds and 500000 microseconds.
    timeval wait{milliseconds / 1000, milliseconds % 1000 * 1000};
    const int result = select(0, to_write ? nullptr : &ready, to_write ? &ready : nullptr, &failed, &wait);
    // A socket found in both sets counts twice, so any positive result is brought down to 1.
    return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
}

bool would_block(int error) { return error == WSAEWOULDBLOCK; }

// The same code as in would_block: only the call that set it tells a connect under way from a read
// or write that would wait.
bool connect_in_progress(int error) { return error == WSAEWOULDBLOCK; }

int connect_outcome(SOCKET s) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return -1;
    }
    WSASetLastError(error);
    return error == 0 ? 0 : -1;
}

bool interrupted(int error) { return error == WSAEINTR; }

void clear_socket_error() { WSASetLastError(0); }

void set_socket_error(int error) { WSASetLastError(error); }

bool connection_lost(int error) { return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN; }

// The tick count advances in steps of roughly 10 to 16 milliseconds, so a short step can measure
// as 0.
std::int64_t monotonic_milliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }
#endif

bool address_text(const void* address, std::size_t length, char (&text)[kAddressTextSize]) {
    const int family = length == 4 ? AF_INET : AF_INET6;
    // The length is checked before inet_ntop runs, so the IPv6 family assumed above for a length
    // such as 7 is never used.
    return (length == 4 || length == 16) && inet_ntop(family, address, text, sizeof text) != nullptr;
}

Endpoint ipv4_endpoint(std::uint32_t address, std::uint16_t port) {
    Endpoint endpoint;
    std::memset(&endpoint, 0, sizeof endpoint);
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    ipv4->sin_family = AF_INET;
    // The address arrives in host order: 0x7f000001 becomes 127.0.0.1.
    ipv4->sin_addr.s_addr = htonl(address);
    ipv4->sin_port = htons(port);
    endpoint.length = sizeof *ipv4;
    return endpoint;
}

bool read_endpoint(const char* literal, std::uint16_t port, Endpoint& endpoint) {
    // Parsing fills a local copy, and both family views overlay its storage. "::1" fails as IPv4
    // and is taken as IPv6; "localhost" fails both, and the caller's endpoint is never touched.
    Endpoint read;
    std::memset(&read, 0, sizeof read);
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&read.address);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&read.address);
    if (inet_pton(AF_INET, literal, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        read.length = sizeof *ipv4;
    } else if (inet_pton(AF_INET6, literal, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        read.length = sizeof *ipv6;
    } else {
        return false;
    }
    endpoint = read;
    return true;
}

// Has to be called before bind, since the option can no longer be changed on a bound socket.
int listen_on_family_alone(SOCKET listener, const Endpoint& endpoint) {
    if (endpoint.address.ss_family != AF_INET6) {
        return 0;
    }
#ifdef _WIN32
    const DWORD on = 1;
#else
    const int on = 1;
#endif
    return setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
}
