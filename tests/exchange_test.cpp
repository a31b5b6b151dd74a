/*
 * Runs belcade as a child process through whole exchanges, once with ostrum and once with a
 * scripted peer. The client starts only when the port is listening, and belcade ends after one
 * connection, so each test can then wait for its outcome.
 */
#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

class Exchange : public PortTest<> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        // belcade loads its credentials before it listens, so they must be installed before a test
        // starts it.
        layout.install_default_credentials();
    }
};

TEST_F(Exchange, OurPairCompletesOneExchange) {
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(layout.ostrum());
    const Outcome served = server.wait();

    expect_exchange(client, served, kTls13Cipher);
}

// The reply is exactly the 11 bytes, and the connection ends right after it with no alert at all.
TEST_F(Exchange, ReplyIsElevenBytesWithoutCloseAlert) {
    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome peer = run(scripted_peer({"client", "message-then-reply", (layout.certs() / "ca.pem").string()}));
    const Outcome served = server.wait();

    EXPECT_EQ(peer.out, kPeerSawReply);
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(served.status, 0) << served.err;
}

}  // namespace
