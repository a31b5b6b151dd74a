#pragma once
// What belcade and ostrum print in one successful exchange with the build's EC credentials, whoever their peer is, and
// what a scripted peer reports of belcade's side of it: the one statement of the exchange that every test uses, with
// the commands that run the scripted peer as either program's other side.

#include "documented.h"
#include "exchange.h"
#include "harness.h"
#include "shared_with_peers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace support {

// The credential file that the program reads: belcade's own credentials, or ostrum's trust anchor.
inline const char* credential_file_of(Program program) {
    return program == Program::belcade ? kServerCredentialFile : kTrustAnchorFile;
}

// belcade's connection line for a peer on the loopback address, as a pattern without its line end: the port field is
// the client's, which the system picks.
inline const std::string kConnectionPrefix = "Connection from 100007f, port ";
inline const std::string kPortField = "[1-9a-f][0-9a-f]{0,3}";
inline const std::string kConnectionLine = kConnectionPrefix + kPortField;

// belcade's connection line for a peer on the IPv6 loopback address, as a pattern without its line end: the port is the
// client's, in decimal.
inline const std::string kIpv6ConnectionLine = "Connection from \\[::1\\]:[1-9][0-9]{0,4}";

// The output with the port field of its first line, belcade's connection line, shown as `shown`.
inline std::string port_shown_as(const std::string& out, const std::string& shown) {
    return std::regex_replace(out, std::regex("^(" + kConnectionPrefix + ")" + kPortField + "\n"), "$1" + shown + "\n",
                              std::regex_constants::format_first_only);
}

// belcade's connection line as the tables pin it, its port field shown as kPortShown.
inline const std::string kPortShown = "<port>";
inline const std::string kConnectionShown = kConnectionPrefix + kPortShown + "\n";

inline std::string cipher_line(const char* cipher) { return std::string("SSL connection using ") + cipher + "\n"; }

inline const char* const kTestServerName = "/O=Belcade Test/CN=belcade test server";
inline const char* const kTestClientName = "/O=Belcade Test/CN=ostrum test client";
inline const char* const kTestCaName = "/O=Belcade Test/CN=Belcade Test CA";

// belcade's report of the certificate of a client that sent the build's client.pem.
inline const std::string kTestClientCertificate =
    std::string("Client certificate:\n\t subject: ") + kTestClientName + "\n\t issuer: " + kTestCaName + "\n";

// belcade's lines after its connection line, up to its report of the client's certificate.
inline std::string served_secured(const char* cipher, const std::string& client_report = kWithoutClientCertificate) {
    return cipher_line(cipher) + client_report;
}

// belcade's lines after its connection line.
inline std::string served_exchange(const char* cipher, const std::string& client_report = kWithoutClientCertificate) {
    return served_secured(cipher, client_report) + "Got 12 chars:'Hello World!'\n";
}

// ostrum's lines up to its report of the server's certificate, for a certificate with that subject and issuer.
inline std::string ostrum_reported(const char* cipher, const std::string& subject = kTestServerName,
                                   const std::string& issuer = kTestCaName) {
    return cipher_line(cipher) + kServerHeading + "\t subject: " + subject + "\n\t issuer: " + issuer + "\n";
}

// ostrum's whole standard output.
inline std::string ostrum_exchange(const char* cipher, const std::string& subject = kTestServerName,
                                   const std::string& issuer = kTestCaName) {
    return ostrum_reported(cipher, subject, issuer) + "Got 11 chars:'I hear you.'\n" + kLastLine;
}

// The fixture scripted_peer (tests/hostile) with its arguments: its role, its script, and a client's trust anchor or
// the credential file a server serves.
inline Command scripted_peer(const std::vector<std::string>& args) {
    return Command{fixture_binary("scripted_peer"), args};
}

// Past this a run against scripted_peer counts as a hang: the peer ends every connection within its patience, and the
// programs' shortest time limit is shorter still.
inline constexpr auto kHang = 4 * kPeerPatience;

// scripted_peer playing the script as the program's other side: belcade's client, or ostrum's server serving the
// build's credentials.
inline Command scripted_peer_for(Program program, const std::string& script) {
    if (program == Program::belcade) return scripted_peer({"client", script});
    return scripted_peer({"server", script, (test_pki_dir() / kServerCredentialFile).string()});
}

// What scripted_peer, as belcade's client, reports of belcade's reply to its message: exactly the 11 bytes, then the
// end of the stream with no alert at all, a close alert least of all.
inline const std::string kPeerSawReply =
    "handshake: done\n"
    "reply: 11 bytes 'I hear you.'\n"
    "end: end of stream without close alert\n";

// belcade's first line names the peer (by default on the IPv4 loopback); its port field is the client's, which the
// system picks.
inline void expect_connection_then(const std::string& out, const std::string& rest,
                                   const std::string& connection = kConnectionLine) {
    const auto end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_TRUE(std::regex_match(out.substr(0, end), std::regex(connection))) << out;
    EXPECT_EQ(out.substr(end + 1), rest);
}

// What belcade says of its client beyond the lines every exchange has: where it came from, and its certificate.
struct ServedClient {
    std::string connection = kConnectionLine;
    std::string certificate = kWithoutClientCertificate;
};

// Both sides of one successful exchange with the cipher: the lines, no failure report and status 0 on each.
inline void expect_exchange(const Outcome& client, const Outcome& served, const char* cipher,
                            const std::string& subject = kTestServerName, const std::string& issuer = kTestCaName,
                            const ServedClient& served_client = {}) {
    EXPECT_EQ(client.out, ostrum_exchange(cipher, subject, issuer));
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
    expect_connection_then(served.out, served_exchange(cipher, served_client.certificate), served_client.connection);
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(served.status, 0);
}

}  // namespace support
