#include "port_listener.h"

#include "exchange.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

PortListener::PortListener(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // An earlier exchange of the same network leaves its connections on the port in TIME_WAIT, which would refuse the
    // bind; a live listener on it still does.
    const int on = 1;
    bound_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
             bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, kListenBacklog) == 0;
}

PortListener::~PortListener() { close(fd_); }

bool PortListener::reached() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int peer = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (peer >= 0) close(peer);
    return peer >= 0;
}

}  // namespace support
