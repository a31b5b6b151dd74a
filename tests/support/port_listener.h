#pragma once
// A listener of the test's own on an IPv4 port of the network it runs in, which accepts nothing unless asked whether a
// peer has reached it; or one whose queue of connections is full, whose port takes no further connection at all.
// Linux only.

#include "held_descriptor.h"

#include <cstdint>

namespace support {

class PortListener {
public:
    enum class Queue { open, full };

    // A full queue is a backlog of 0 holding one connection of the listener's own, never accepted: the kernel then
    // drops each further SYN, and a peer's connect waits as it would for a server too busy to answer.
    explicit PortListener(std::uint16_t port, Queue queue = Queue::open);

    bool bound() const { return bound_; }
    // True when some peer has connected to it; takes that connection and closes it.
    bool reached() const;

private:
    HeldDescriptor listener_;
    HeldDescriptor queued_;
    bool bound_ = false;
};

}  // namespace support
