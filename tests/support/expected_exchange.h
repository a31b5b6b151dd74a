#pragma once
// What belcade and ostrum print in one successful exchange with the build's EC credentials, whoever their peer is.

#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace harness {

// belcade's lines after its connection line.
inline std::string served_exchange(const char* cipher) {
    return std::string("SSL connection using ") + cipher +
           "\n"
           "Client does not have certificate.\n"
           "Got 12 chars:'Hello World!'\n";
}

inline const char* const kTestServerName = "/O=Belcade Test/CN=belcade test server";
inline const char* const kTestCaName = "/O=Belcade Test/CN=Belcade Test CA";

// ostrum's whole standard output, for a server certificate with that subject and issuer.
inline std::string ostrum_exchange(const char* cipher, const std::string& subject = kTestServerName,
                                   const std::string& issuer = kTestCaName) {
    return std::string("SSL connection using ") + cipher +
           "\n"
           "Server certificate:\n"
           "\t subject: " + subject + "\n"
           "\t issuer: " + issuer + "\n"
           "Got 11 chars:'I hear you.'\n"
           "Hello World!\n";
}

// belcade's first line names the peer; its port field is the client's, which the system picks.
inline void expect_connection_then(const std::string& out, const std::string& rest) {
    const auto end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_TRUE(std::regex_match(out.substr(0, end), std::regex("Connection from 100007f, port [1-9a-f][0-9a-f]{0,3}")))
        << out;
    EXPECT_EQ(out.substr(end + 1), rest);
}

// Both sides of one successful exchange with the cipher: the lines, no failure report and status 0 on each.
inline void expect_exchange(const Outcome& client, const Outcome& served, const char* cipher,
                            const std::string& subject = kTestServerName, const std::string& issuer = kTestCaName) {
    EXPECT_EQ(client.out, ostrum_exchange(cipher, subject, issuer));
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
    expect_connection_then(served.out, served_exchange(cipher));
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(served.status, 0);
}

}  // namespace harness
