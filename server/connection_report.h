#pragma once
// The server's report of an accepted peer.

#include "socket_layer.h"

// A plain buffer rather than a std::string, so that the programs need no C++ runtime library: loading and binding it
// costs every start more instructions than all of our own code.
struct ConnectionLineText {
    char text[96];
};

// For an IPv4 peer "Connection from <address>, port <port>\n" with both fields as stored (network order) read as host
// integers, in hex; for an IPv6 peer "Connection from [<address>]:<port>\n", the address in its standard text form
// (with "%<scope id>" after it for a scoped one) and the port in decimal.
ConnectionLineText connection_line(const Endpoint& peer);
