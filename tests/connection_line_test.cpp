#include "connection_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

// The peer as accept() fills it in: an IPv4 address, or else an IPv6 one with its scope.
Endpoint peer(const char* address, std::uint16_t port, std::uint32_t scope) {
    Endpoint peer;
    std::memset(&peer, 0, sizeof peer);
    EXPECT_TRUE(read_endpoint(address, port, peer)) << address;
    if (peer.address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&peer.address)->sin6_scope_id = scope;
    return peer;
}

struct LineCase {
    const char* name;
    const char* address;
    std::uint16_t port;
    const char* line;
    std::uint32_t scope = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ConnectionLine : public testing::TestWithParam<LineCase> {};

// An IPv4 peer's fields are printed as stored, in network order, so a little-endian host shows their bytes reversed; an
// IPv6 peer's address and port are shown as they are.
TEST_P(ConnectionLine, ShowsThePeer) {
    EXPECT_STREQ(connection_line(peer(GetParam().address, GetParam().port, GetParam().scope)).text, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectionLine,
    testing::Values(LineCase{"port_1030", "127.0.0.1", 1030, "Connection from 100007f, port 604\n"},
                    LineCase{"port_49152", "127.0.0.1", 49152, "Connection from 100007f, port c0\n"},
                    LineCase{"port_1", "127.0.0.1", 1, "Connection from 100007f, port 100\n"},
                    LineCase{"all_four_address_bytes", "10.1.2.3", 65535, "Connection from 302010a, port ffff\n"},
                    LineCase{"zero_fields", "0.0.0.0", 0, "Connection from 0, port 0\n"},
                    LineCase{"ipv6_loopback", "::1", 49152, "Connection from [::1]:49152\n"},
                    LineCase{"ipv6_port_1", "::1", 1, "Connection from [::1]:1\n"},
                    LineCase{"ipv6_longest", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff", 65535,
                             "Connection from [2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:65535\n"},
                    LineCase{"ipv6_scoped", "fe80::1", 40000, "Connection from [fe80::1%4294967295]:40000\n",
                             4294967295U},
                    LineCase{"ipv6_mapped_ipv4", "::ffff:10.1.2.3", 1030, "Connection from [::ffff:10.1.2.3]:1030\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
