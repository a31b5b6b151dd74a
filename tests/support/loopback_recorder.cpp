/*
 * Captures IPv4 packets on loopback through a packet socket and rebuilds from them the bytes that
 * the exchange port sent. The kernel queues packets from the constructor on, so a recorder must
 * exist before the exchange starts, and reading it afterwards empties that queue. The resulting
 * stream goes to a small ServerHello parser, whose group number can then be turned into a name.
 */
#include "loopback_recorder.h"

#include "exchange.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace support {

// SOCK_DGRAM strips the link-layer header, so each packet read starts at its IP header.
LoopbackRecorder::LoopbackRecorder() : packets_(socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP))) {
    if (packets_.fd() < 0) {
        throw std::runtime_error("no packet socket: it needs CAP_NET_RAW in its network namespace");
    }
    // Asks for 4 MiB, because packets wait in the socket until they are read and those that find
    // no room are dropped.
    const int buffer = 1 << 22;
    setsockopt(packets_.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (bind(packets_.fd(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        throw std::runtime_error("cannot bind the packet socket to lo");
    }
}

// Although const, it drains the socket: a second call returns just what has arrived since the
// first.
std::vector<std::uint8_t> LoopbackRecorder::sent_by_exchange_port() const {
    std::vector<std::uint8_t> stream;
    // 65536 bytes hold the longest IPv4 packet, 65535, so no packet is cut and tot_len stays
    // within the buffer.
    std::vector<std::uint8_t> packet(1 << 16);
    sockaddr_ll from{};
    socklen_t from_size = sizeof from;
    ssize_t size = 0;
    // MSG_DONTWAIT ends the loop once the queue is empty, instead of waiting for more traffic.
    while ((size = recvfrom(packets_.fd(), packet.data(), packet.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &from_size)) > 0) {
        // Loopback shows each packet twice, going out and coming in; the incoming copy is kept.
        if (from.sll_pkttype == PACKET_OUTGOING || static_cast<std::size_t>(size) < sizeof(iphdr)) {
            continue;
        }
        const auto* ip = reinterpret_cast<const iphdr*>(packet.data());
        // Both header lengths count 32-bit words: ihl 5 and doff 5 put the payload at 20 + 20 =
        // 40, and a tot_len of 140 then leaves 100 bytes.
        const std::size_t ip_header = static_cast<std::size_t>(ip->ihl) * 4;
        if (ip->protocol != IPPROTO_TCP || static_cast<std::size_t>(size) < ip_header + sizeof(tcphdr)) {
            continue;
        }
        const auto* tcp = reinterpret_cast<const tcphdr*>(packet.data() + ip_header);
        const std::size_t payload = ip_header + static_cast<std::size_t>(tcp->doff) * 4;
        const std::size_t end = ntohs(ip->tot_len);
        // A bare acknowledgement has its payload start at its end and adds nothing.
        if (ntohs(tcp->source) == kPort && payload < end) {
            stream.insert(stream.end(), packet.begin() + static_cast<std::ptrdiff_t>(payload),
                          packet.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return stream;
}

std::uint16_t server_hello_group(const std::vector<std::uint8_t>& stream) {
    std::size_t at = 0;
    // Reads a big-endian number and moves on; past the end of the stream it reads no further, so a
    // short stream cannot cause an overrun.
    auto take = [&](std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes && at < stream.size(); ++i) {
            value = (value << 8U) | stream[at++];
        }
        return value;
    };
    constexpr std::uint32_t kHandshakeRecord = 22;
    constexpr std::uint32_t kServerHello = 2;
    constexpr std::uint32_t kKeyShare = 51;
    const bool handshake_record = take(1) == kHandshakeRecord;
    at += 4;  // record version and length
    if (!handshake_record || take(1) != kServerHello) {
        return 0;
    }
    // From 6, just after the message type, this leads to 43, the session id's size; a 32-byte id
    // then puts the extensions' size at 79 and the first extension at 81.
    at += 3 + 2 + 32;  // handshake length, legacy version, random
    const std::size_t session_id_size = take(1);
    at += session_id_size + 2 + 1;  // legacy session id, cipher suite, compression method
    const std::size_t extensions_size = take(2);
    const std::size_t extensions_end = at + extensions_size;
    // Each extension needs 4 bytes for its type and size, and the whole block must have been
    // captured, else the answer is 0.
    while (at + 4 <= extensions_end && extensions_end <= stream.size()) {
        const std::uint32_t type = take(2);
        const std::size_t size = take(2);
        if (type == kKeyShare) {
            // In a server's key_share the group comes first, before the key itself.
            return static_cast<std::uint16_t>(take(2));
        }
        at += size;
    }
    return 0;
}

std::string group_name(std::uint16_t group) {
    switch (group) {
        case kSecp256r1:
            return "secp256r1";
        case kSecp384r1:
            return "secp384r1";
        case kSecp521r1:
            return "secp521r1";
        case kX25519:
            return "x25519";
        case kX448:
            return "x448";
        case kX25519MLKEM768:
            return "X25519MLKEM768";
        default:
            break;
    }
    // "0x", four digits and the terminator take 7 of the 8 bytes.
    char number[8];
    std::snprintf(number, sizeof number, "0x%04x", static_cast<unsigned>(group));
    return number;
}

}  // namespace support
