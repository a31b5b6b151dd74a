// One full exchange with both programs under valgrind's memcheck: no invalid access, no use of undefined values and
// nothing definitely or indirectly lost, with the programs' output unchanged.

#include "harness.h"

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

constexpr std::uint16_t kPort = 1111;
constexpr int kMemcheckFound = 99;

// Runs the command's program under memcheck, which writes its report to log and ends with kMemcheckFound on any error.
Command under_memcheck(Command command, const fs::path& log) {
    const std::vector<std::string> memcheck{"--tool=memcheck",
                                            "--leak-check=full",
                                            "--show-leak-kinds=definite,indirect",
                                            "--errors-for-leak-kinds=definite,indirect",
                                            "--error-exitcode=" + std::to_string(kMemcheckFound),
                                            "--log-file=" + log.string(),
                                            command.program.string()};
    command.args.insert(command.args.begin(), memcheck.begin(), memcheck.end());
    command.program = VALGRIND_COMMAND;
    return command;
}

void expect_clean(const Outcome& outcome, const fs::path& log) {
    const std::string report = read_file(log);
    EXPECT_EQ(outcome.status, 0) << outcome.err << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(ERROR SUMMARY: 0 errors from 0 contexts)"))) << report;
}

TEST(Memcheck, BothProgramsCompleteOneExchangeCleanly) {
    ASSERT_FALSE(ipv4_listening(kPort)) << "port 1111 is taken";
    Layout layout;
    layout.install_default_credentials();
    const fs::path server_log = layout.root() / "belcade.memcheck";
    const fs::path client_log = layout.root() / "ostrum.memcheck";

    Child server(under_memcheck(layout.belcade(), server_log));
    ASSERT_TRUE(wait_for_listener(server, kPort, 30s));
    const Outcome client = run(under_memcheck(layout.ostrum(), client_log), 60s);
    const Outcome served = server.wait(30s);

    expect_clean(client, client_log);
    EXPECT_EQ(client.out,
              "SSL connection using TLS_AES_256_GCM_SHA384\n"
              "Server certificate:\n"
              "\t subject: /O=Belcade Test/CN=belcade test server\n"
              "\t issuer: /O=Belcade Test/CN=Belcade Test CA\n"
              "Got 11 chars:'I hear you.'\n"
              "Hello World!\n");
    EXPECT_EQ(client.err, "");

    expect_clean(served, server_log);
    const auto lines = lines_of(served.out);
    ASSERT_EQ(lines.size(), 4u) << served.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Connection from 100007f, port [1-9a-f][0-9a-f]{0,3}"))) << lines[0];
    EXPECT_EQ(served.out.substr(lines[0].size() + 1),
              "SSL connection using TLS_AES_256_GCM_SHA384\n"
              "Client does not have certificate.\n"
              "Got 12 chars:'Hello World!'\n");
    EXPECT_EQ(served.err, "");
}

}  // namespace
