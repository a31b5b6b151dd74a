#pragma once
// What the tests share with the peers they run, the fixture programs built beside them and the tools' command lines,
// beyond common/exchange.h's constants: the cipher suites our pair negotiates, the exchange endpoint as a socket
// address and as the tools' command lines take it, how long the scripted peer waits and the every-byte text it sends.
// It needs no GoogleTest, which the fixtures do not link; what a good exchange prints is expected_exchange.h's. Linux
// only: the socket address is a POSIX one.

#include "exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace support {

// The suite that our pair negotiates under the library's defaults, as SSL_CIPHER_get_name names it: over TLS 1.3, and
// over TLS 1.2 with an EC key.
inline constexpr const char* kTls13Cipher = "TLS_AES_256_GCM_SHA384";
inline constexpr const char* kTls12Cipher = "ECDHE-ECDSA-AES256-GCM-SHA384";

// The exchange port and endpoint as the tools' command lines take them, an IPv6 address in brackets.
inline const std::string kPortText = std::to_string(kPort);
inline std::string endpoint_text(const std::string& address) {
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + kPortText;
}
inline const std::string kEndpointText = endpoint_text(kServerAddress);

// The address ostrum connects to, on the port: where a client of belcade connects, and where a peer that stands in for
// belcade listens.
inline sockaddr_in exchange_endpoint(std::uint16_t port = kPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, kServerAddress, &address.sin_addr);
    return address;
}

// The fixture scripted_peer (tests/hostile) waits this long at most at a time for the other side, then ends the
// connection itself.
inline constexpr std::chrono::seconds kPeerPatience{3};

// Every byte value, 0 to 255 in order: what the scripted peer's every-byte scripts send as their message or answer.
inline std::string every_byte() {
    std::string all;
    for (int byte = 0; byte < 0x100; ++byte) all += static_cast<char>(byte);
    return all;
}

}  // namespace support
