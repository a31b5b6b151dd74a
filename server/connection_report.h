#pragma once
// The server's report of an accepted peer.

#include "socket_layer.h"

#include <string>

// "Connection from <address>, port <port>\n" with both fields as stored (network order) read as host integers, in hex.
std::string connection_line(const sockaddr_in& peer);
