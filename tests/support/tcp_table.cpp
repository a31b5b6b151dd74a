/*
 * Scans the kernel's TCP socket tables line by line, matching local port first and state second,
 * and stops at the first match; each call reads the tables afresh, so a caller can poll it.
 */
#include "tcp_table.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace support {

bool tcp_socket_in(std::uint16_t port, std::initializer_list<TcpState> states, Families families) {
    const std::initializer_list<const char*> ipv4{"/proc/net/tcp"};
    const std::initializer_list<const char*> both{"/proc/net/tcp", "/proc/net/tcp6"};
    for (const char* table_path : families == Families::ipv4 ? ipv4 : both) {
        std::ifstream table(table_path);
        std::string line;
        // The first line holds column headings, not a socket.
        std::getline(table, line);
        while (std::getline(table, line)) {
            // "slot: local-address:port remote-address:port state ...", the numbers in hex.
            std::istringstream fields(line);
            std::string slot, local, remote;
            int state = 0;
            // std::hex makes the state "0A" read as 10, which is TcpState::listen.
            fields >> slot >> local >> remote >> std::hex >> state;
            const auto colon = local.rfind(':');
            if (!fields || colon == std::string::npos) continue;
            // The port is the hex after the last colon: "0100007F:1F90" gives 0x1F90, port 8080.
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
            const auto in_state = [state](TcpState s) { return static_cast<int>(s) == state; };
            if (std::any_of(states.begin(), states.end(), in_state)) return true;
        }
    }
    return false;
}

}  // namespace support
