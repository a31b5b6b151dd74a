#include "socket_layer.h"

#include "exchange.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <csignal>

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

int closesocket(SOCKET s) { return close(s); }

int allow_quick_rebind(SOCKET listener) {
    const int on = 1;
    return setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void report_socket_layer_error(const char* call, int error) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(error));
}

bool start_socket_layer() {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}
#else
// Windows binds over TIME_WAIT by itself; its SO_REUSEADDR would let a second live listener steal the port.
int allow_quick_rebind(SOCKET) { return 0; }

void report_socket_layer_error(const char* call, int error) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // The system's messages end in a line break of their own; the report's line end replaces it.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        --length;
    }
    text[length] = '\0';
    std::fprintf(stderr, "%s: %s (%d)\n", call, length > 0 ? text : "unknown Windows Sockets error", error);
}

bool start_socket_layer() {
    WSADATA data;
    if (WSAStartup(kSocketLayerVersion, &data) != 0) {
        return false;
    }
    if ((data.wVersion & 0xff) != 2 || (data.wVersion >> 8) != 2) {
        WSACleanup();
        return false;
    }
    return true;
}
#endif

sockaddr_in exchange_endpoint(std::uint32_t address) {
    sockaddr_in endpoint;
    std::memset(&endpoint, 0, sizeof endpoint);
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = address;
    endpoint.sin_port = htons(kPort);
    return endpoint;
}
