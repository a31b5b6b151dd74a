// One full exchange with both programs under valgrind's memcheck: no invalid access, no use of undefined values and
// nothing definitely or indirectly lost, and the programs print exactly what they print in a plain run.

#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <functional>

using namespace support;

namespace {

constexpr int kMemcheckFound = 99;

struct Exchange {
    Outcome server;
    Outcome client;
};

// Runs belcade, then ostrum against it, each command passed through wrap first.
Exchange exchange(const Layout& layout, const std::function<Command(Command, const char*)>& wrap) {
    Exchange result;
    Child server(wrap(layout.belcade(), "belcade"));
    EXPECT_TRUE(wait_for_listener(server, kPort, 30s));
    result.client = run(wrap(layout.ostrum(), "ostrum"), 60s);
    result.server = server.wait(30s);
    return result;
}

using Memcheck = PortTest<>;

TEST_F(Memcheck, BothProgramsCompleteOneExchangeCleanly) {
    layout.install_default_credentials();
    const Exchange plain = exchange(layout, [](Command command, const char*) { return command; });
    ASSERT_EQ(plain.server.status, 0) << plain.server.err;
    ASSERT_EQ(plain.client.status, 0) << plain.client.err;

    // Memcheck writes its report to a log of its own and ends with kMemcheckFound on any error it counts.
    const fs::path logs = layout.root();
    const auto under_memcheck = [&logs](Command command, const char* name) {
        const std::vector<std::string> memcheck{"--tool=memcheck",
                                                "--leak-check=full",
                                                "--show-leak-kinds=definite,indirect",
                                                "--errors-for-leak-kinds=definite,indirect",
                                                "--error-exitcode=" + std::to_string(kMemcheckFound),
                                                "--log-file=" + (logs / name).string() + ".memcheck",
                                                command.program.string()};
        command.args.insert(command.args.begin(), memcheck.begin(), memcheck.end());
        command.program = VALGRIND_COMMAND;
        return command;
    };
    const Exchange checked = exchange(layout, under_memcheck);

    for (const auto& [name, outcome] : {std::pair{"belcade", &checked.server}, std::pair{"ostrum", &checked.client}}) {
        const std::string report = read_file(layout.root() / (std::string(name) + ".memcheck"));
        EXPECT_EQ(outcome->status, 0) << name << ": " << outcome->err << report;
        EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << name << ": " << report;
        EXPECT_EQ(outcome->err, "") << name;
    }
    EXPECT_EQ(checked.client.out, plain.client.out);
    // The connection line names the client's port, which differs from run to run.
    EXPECT_EQ(port_shown_as(checked.server.out, "*"), port_shown_as(plain.server.out, "*"));
}

}  // namespace
