#include "socket_layer.h"

#include "exchange.h"

#include <cstring>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <csignal>

int WSAStartup(WORD requested, WSADATA* data) {
    std::signal(SIGPIPE, SIG_IGN);
    data->wVersion = requested;
    data->wHighVersion = requested;
    return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

int closesocket(SOCKET s) { return close(s); }

int allow_quick_rebind(SOCKET listener) {
    const int on = 1;
    return setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
#else
// Windows binds over TIME_WAIT by itself; its SO_REUSEADDR would let a second live listener steal the port.
int allow_quick_rebind(SOCKET) { return 0; }
#endif

sockaddr_in exchange_endpoint(std::uint32_t address) {
    sockaddr_in endpoint;
    std::memset(&endpoint, 0, sizeof endpoint);
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = address;
    endpoint.sin_port = htons(kPort);
    return endpoint;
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
