#include "port_listener.h"

#include "exchange.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace support {

PortListener::PortListener(std::uint16_t port, Queue queue)
    : listener_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
      queued_(queue == Queue::full ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // An earlier exchange of the same network leaves its connections on the port in TIME_WAIT, which would refuse the
    // bind; a live listener on it still does.
    const int on = 1;
    const int fd = listener_.fd();
    bound_ = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
             bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd, queue == Queue::full ? 0 : kListenBacklog) == 0;
    if (bound_ && queue == Queue::full) {
        // Blocking, so that it has come through the handshake into the queue when the constructor returns.
        sockaddr_in loopback = address;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = queued_.fd() >= 0 &&
                 connect(queued_.fd(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
    }
}

bool PortListener::reached() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const HeldDescriptor peer(accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    return peer.fd() >= 0;
}

}  // namespace support
