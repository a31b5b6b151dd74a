#pragma once
// A listener of the test's own on an IPv4 port of the network it runs in, which accepts nothing unless asked whether a
// peer has reached it. Linux only.

#include "held_descriptor.h"

#include <cstdint>

namespace support {

class PortListener {
public:
    explicit PortListener(std::uint16_t port);

    bool bound() const { return bound_; }
    // True when some peer has connected to it; takes that connection and closes it.
    bool reached() const;

private:
    HeldDescriptor listener_;
    bool bound_ = false;
};

}  // namespace support
