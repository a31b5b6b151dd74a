#include "connection_report.h"

#include <cstdio>

std::string connection_line(const sockaddr_in& peer) {
    char line[64];
    std::snprintf(line, sizeof line, "Connection from %lx, port %x\n", static_cast<unsigned long>(peer.sin_addr.s_addr),
                  static_cast<unsigned>(peer.sin_port));
    return line;
}
