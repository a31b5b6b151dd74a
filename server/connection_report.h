#pragma once
// The server's report of an accepted peer.

#include "socket_layer.h"

// A plain buffer rather than a std::string, so that the programs need no C++ runtime library: loading and binding it
// costs every start more instructions than all of our own code.
struct ConnectionLineText {
    char text[64];
};

// "Connection from <address>, port <port>\n" with both fields as stored (network order) read as host integers, in hex.
ConnectionLineText connection_line(const sockaddr_in& peer);
