#pragma once
// What the exchange port sends on the loopback interface, as a packet socket of the caller's network namespace sees it,
// and the key exchange group that the server's ServerHello names in it: how the tests and the benchmark learn the
// group that a pairing used, which neither program prints. Linux only: packet sockets.

#include "held_descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// TLS named groups (RFC 8446 4.2.7, and IANA's registry for the hybrid one).
constexpr std::uint16_t kSecp256r1 = 0x0017;
constexpr std::uint16_t kSecp384r1 = 0x0018;
constexpr std::uint16_t kSecp521r1 = 0x0019;
constexpr std::uint16_t kX25519 = 0x001d;
constexpr std::uint16_t kX448 = 0x001e;
constexpr std::uint16_t kX25519MLKEM768 = 0x11ec;

// Every TCP payload that the exchange port sends on the loopback interface from the recorder's making on, in the order
// it crossed. Throws std::runtime_error when no packet socket can be had (it needs CAP_NET_RAW in the network
// namespace, which a namespace of the process's own gives).
class LoopbackRecorder {
public:
    LoopbackRecorder();
    // What the exchange port sent, as one stream (loopback neither loses nor reorders segments).
    std::vector<std::uint8_t> sent_by_exchange_port() const;

private:
    HeldDescriptor packets_;
};

// The group of the key_share extension in the server's first record, a ServerHello (RFC 8446 4.1.3, 4.2.8), or 0
// where the stream holds none.
std::uint16_t server_hello_group(const std::vector<std::uint8_t>& stream);

// The group's name in IANA's registry, which is also the name OpenSSL gives it ("secp384r1", "x25519"), or its number
// in hexadecimal ("0x0000" for none).
std::string group_name(std::uint16_t group);

}  // namespace support
