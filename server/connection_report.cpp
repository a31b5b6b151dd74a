/*
 * Turns an accepted peer's endpoint into one line of text; any family other than AF_INET6 is read
 * as IPv4.
 */
#include "connection_report.h"

#include <cstdio>

ConnectionLineText connection_line(const Endpoint& peer) {
    ConnectionLineText line;
    if (peer.address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(peer.address);
        char address[INET6_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET6, &ipv6.sin6_addr, address, sizeof address);
        char scope[16] = "";
        if (ipv6.sin6_scope_id != 0) {
            // The doubled percent sign prints one, so scope 3 becomes %3.
            std::snprintf(scope, sizeof scope, "%%%lu", static_cast<unsigned long>(ipv6.sin6_scope_id));
        }
        std::snprintf(line.text, sizeof line.text, "Connection from [%s%s]:%u\n", address, scope,
                      static_cast<unsigned>(ntohs(ipv6.sin6_port)));
        return line;
    }
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(peer.address);
    std::snprintf(line.text, sizeof line.text, "Connection from %lx, port %x\n",
                  static_cast<unsigned long>(ipv4.sin_addr.s_addr), static_cast<unsigned>(ipv4.sin_port));
    return line;
}
