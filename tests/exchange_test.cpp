#include "harness.h"

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

const char* const kCipherLine = "SSL connection using TLS_AES_256_GCM_SHA384\n";

class Exchange : public PortTest<> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_F(Exchange, OurPairCompletesOneExchange) {
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(layout.ostrum());
    const Outcome served = server.wait();

    EXPECT_EQ(client.out, std::string(kCipherLine) +
                              "Server certificate:\n"
                              "\t subject: /O=Belcade Test/CN=belcade test server\n"
                              "\t issuer: /O=Belcade Test/CN=Belcade Test CA\n"
                              "Got 11 chars:'I hear you.'\n"
                              "Hello World!\n");
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);

    const auto lines = lines_of(served.out);
    ASSERT_EQ(lines.size(), 4u) << served.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Connection from 100007f, port [1-9a-f][0-9a-f]{0,3}")))
        << lines[0];
    EXPECT_EQ(served.out.substr(lines[0].size() + 1), std::string(kCipherLine) +
                                                          "Client does not have certificate.\n"
                                                          "Got 12 chars:'Hello World!'\n");
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(served.status, 0);
}

// The reply is exactly the 11 bytes, and the connection ends right after it with no alert at all.
TEST_F(Exchange, ReplyIsElevenBytesWithoutCloseAlert) {
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome wire = run(
        Command{fixture_binary("wire_client"), {(layout.certs() / "ca.pem").string(), kPortText, "Hello World!"}, {}, {}, {}});
    const Outcome served = server.wait();

    EXPECT_EQ(wire.out,
              "reply: 11 bytes 'I hear you.'\n"
              "end: end of stream without close alert\n"
              "alerts: 0\n");
    EXPECT_EQ(wire.status, 0) << wire.err;
    EXPECT_EQ(served.status, 0) << served.err;
}

}  // namespace
