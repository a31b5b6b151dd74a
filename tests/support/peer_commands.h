#pragma once
// The command lines of the TLS tools that serve as our pair's peers, for the tests and the benchmark alike: each on the
// exchange endpoint (or the port of another address), checking what ostrum checks (the given trust anchor alone, the
// address) or serving the given credential file, with the caller's options (a protocol version, say) added.

#include "exchange.h"
#include "shared_with_peers.h"

#include <string>
#include <vector>

namespace support {

inline std::vector<std::string> with_options(std::vector<std::string> command,
                                             const std::vector<std::string>& options) {
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

inline std::vector<std::string> openssl_s_client(const std::string& openssl, const std::string& anchor,
                                                 const std::vector<std::string>& options = {},
                                                 const std::string& address = kServerAddress) {
    return with_options({openssl, "s_client", "-connect", endpoint_text(address), "-CAfile", anchor, "-no-CApath",
                         "-no-CAstore", "-verify_ip", address, "-verify_return_error", "-quiet"},
                        options);
}

// s_server serves one connection and ends.
inline std::vector<std::string> openssl_s_server(const std::string& openssl, const std::string& credential,
                                                 const std::vector<std::string>& options = {},
                                                 const std::string& address = kServerAddress) {
    return with_options(
        {openssl, "s_server", "-accept", endpoint_text(address), "-cert", credential, "-naccept", "1", "-quiet"},
        options);
}

// The host comes last: gnutls-cli takes no option after it.
inline std::vector<std::string> gnutls_cli(const std::string& program, const std::string& anchor,
                                           const std::vector<std::string>& options = {},
                                           const std::string& address = kServerAddress) {
    std::vector<std::string> command = with_options(
        {program, "--port=" + kPortText, "--x509cafile=" + anchor, "--verify-hostname=" + address}, options);
    command.push_back(address);
    return command;
}

// gnutls-serv can only echo, and serves until it is stopped; it asks for no client certificate, as belcade does not.
inline std::vector<std::string> gnutls_serv(const std::string& program, const std::string& credential) {
    return {program,
            "--echo",
            "--disable-client-cert",
            "--port=" + kPortText,
            "--x509certfile=" + credential,
            "--x509keyfile=" + credential};
}

}  // namespace support
