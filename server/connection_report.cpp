/*
 * Formats the peer's raw fields into a buffer returned by value; the longest line, 36 characters,
 * fits its 64.
 */
#include "connection_report.h"

#include <cstdio>

ConnectionLineText connection_line(const sockaddr_in& peer) {
    ConnectionLineText line;
    std::snprintf(line.text, sizeof line.text, "Connection from %lx, port %x\n",
                  static_cast<unsigned long>(peer.sin_addr.s_addr), static_cast<unsigned>(peer.sin_port));
    return line;
}
