/*
 * Checks connection_line against literal lines: peer builds a sockaddr_in from each case's dotted
 * address and host-order port, and the whole text, newline included, must match. The expected
 * values assume a little-endian host.
 */
#include "connection_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

sockaddr_in peer(const char* address, std::uint16_t port) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, address, &peer.sin_addr);
    peer.sin_port = htons(port);
    return peer;
}

struct LineCase {
    const char* name;
    const char* address;
    std::uint16_t port;
    const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ConnectionLine : public testing::TestWithParam<LineCase> {};

// The fields are printed as stored, in network order, so a little-endian host shows their bytes reversed.
TEST_P(ConnectionLine, ShowsRawFieldsInHex) {
    EXPECT_STREQ(connection_line(peer(GetParam().address, GetParam().port)).text, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectionLine,
    testing::Values(LineCase{"port_1030", "127.0.0.1", 1030, "Connection from 100007f, port 604\n"},
                    LineCase{"port_49152", "127.0.0.1", 49152, "Connection from 100007f, port c0\n"},
                    LineCase{"port_1", "127.0.0.1", 1, "Connection from 100007f, port 100\n"},
                    LineCase{"all_four_address_bytes", "10.1.2.3", 65535, "Connection from 302010a, port ffff\n"},
                    LineCase{"zero_fields", "0.0.0.0", 0, "Connection from 0, port 0\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
