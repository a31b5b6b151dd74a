// The Windows programs with each other and with the Linux ones as their peers: belcade.exe serves ostrum.exe and the
// Linux ostrum, and ostrum.exe talks to the Linux belcade, each side printing what it prints with a peer of its own
// kind, over the key exchange group that the ServerHello on the wire names.

#include "expected_exchange.h"
#include "harness.h"
#include "held_descriptor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <openssl/opensslv.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

using namespace harness;

namespace {

// TLS named groups (RFC 8446 4.2.7, and IANA's registry for the hybrid one).
constexpr std::uint16_t kX25519 = 0x001d;
constexpr std::uint16_t kX25519MLKEM768 = 0x11ec;
// The Windows programs carry OpenSSL 3.5, whose first choice is the hybrid group; a pairing with this system's programs
// gets it only where this system's library offers it too (3.5 on), and X25519 otherwise.
constexpr std::uint16_t kWithThisSystem = OPENSSL_VERSION_NUMBER >= 0x30500000L ? kX25519MLKEM768 : kX25519;

struct CrossCase {
    const char* name;
    bool windows_server;
    bool windows_client;
    std::uint16_t group;
};

// Every TCP payload that the exchange port sends on the loopback interface, in the order it crossed, read from a packet
// socket of this process's own network namespace, where the wineserver holds the Windows programs' sockets too.
class LoopbackRecorder {
public:
    LoopbackRecorder() : packets_(socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP))) {
        if (packets_.fd() < 0) {
            throw std::runtime_error("no packet socket: the case needs CAP_NET_RAW in its network namespace");
        }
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
    // What the exchange port sent, as one stream (loopback neither loses nor reorders segments).
    std::vector<std::uint8_t> sent_by_exchange_port() const {
        std::vector<std::uint8_t> stream;
        std::vector<std::uint8_t> packet(1 << 16);
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        ssize_t size = 0;
        while ((size = recvfrom(packets_.fd(), packet.data(), packet.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &from_size)) > 0) {
            // Loopback shows each packet twice, going out and coming in; the incoming copy is kept.
            if (from.sll_pkttype == PACKET_OUTGOING || static_cast<std::size_t>(size) < sizeof(iphdr)) {
                continue;
            }
            const auto* ip = reinterpret_cast<const iphdr*>(packet.data());
            const std::size_t ip_header = static_cast<std::size_t>(ip->ihl) * 4;
            if (ip->protocol != IPPROTO_TCP || static_cast<std::size_t>(size) < ip_header + sizeof(tcphdr)) {
                continue;
            }
            const auto* tcp = reinterpret_cast<const tcphdr*>(packet.data() + ip_header);
            const std::size_t payload = ip_header + static_cast<std::size_t>(tcp->doff) * 4;
            const std::size_t end = ntohs(ip->tot_len);
            if (ntohs(tcp->source) == kPort && payload < end) {
                stream.insert(stream.end(), packet.begin() + static_cast<std::ptrdiff_t>(payload),
                              packet.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
        return stream;
    }

private:
    support::HeldDescriptor packets_;
};

// The group of the key_share extension in the server's first record, a ServerHello (RFC 8446 4.1.3, 4.2.8), or 0
// where the stream holds none.
std::uint16_t server_hello_group(const std::vector<std::uint8_t>& stream) {
    std::size_t at = 0;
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
    at += 3 + 2 + 32;  // handshake length, legacy version, random
    const std::size_t session_id_size = take(1);
    at += session_id_size + 2 + 1;  // legacy session id, cipher suite, compression method
    const std::size_t extensions_size = take(2);
    const std::size_t extensions_end = at + extensions_size;
    while (at + 4 <= extensions_end && extensions_end <= stream.size()) {
        const std::uint32_t type = take(2);
        const std::size_t size = take(2);
        if (type == kKeyShare) {
            return static_cast<std::uint16_t>(take(2));
        }
        at += size;
    }
    return 0;
}

void PrintTo(const CrossCase& row, std::ostream* os) { *os << row.name; }

class CrossSystem : public PortTest<testing::TestWithParam<CrossCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_P(CrossSystem, CompletesOneExchange) {
    const CrossCase& row = GetParam();
    const LoopbackRecorder wire;
    Child server(row.windows_server ? layout.belcade() : Command{HOST_BELCADE, {}, layout.server_dir()});
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(row.windows_client ? layout.ostrum() : Command{HOST_OSTRUM, {}, layout.client_dir()});
    const Outcome served = server.wait();

    expect_exchange(client, served, kTls13Cipher);
    EXPECT_EQ(server_hello_group(wire.sent_by_exchange_port()), row.group) << "0x11ec is X25519MLKEM768, 0x001d X25519";
}

INSTANTIATE_TEST_SUITE_P(Pairs, CrossSystem,
                         testing::Values(CrossCase{"belcade_exe_with_ostrum_exe", true, true, kX25519MLKEM768},
                                         CrossCase{"belcade_exe_with_linux_ostrum", true, false, kWithThisSystem},
                                         CrossCase{"linux_belcade_with_ostrum_exe", false, true, kWithThisSystem}),
                         [](const testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

}  // namespace
