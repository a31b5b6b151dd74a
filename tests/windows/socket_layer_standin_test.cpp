// The start-up paths that only Windows has, with a stand-in ws2_32.dll that Wine loads in place of its own: the socket
// layer refusing to start or granting version 1.1, either of which ends the run with status 69 and its reason, and
// refusing sockets. Each case runs a copy of the program with the
// stand-in beside it and checks the output, the status (under Wine the Linux side sees it modulo 256) and the socket
// layer calls the program made.

#include "documented.h"
#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace support;

namespace {

struct StandinCase {
    const char* name;
    Program program;   // belcade or ostrum
    const char* mode;  // what the stand-in does: see tests/windows/ws2_standin.c
    std::string out;
    std::string err;  // pattern for the whole of standard error
    int status;
    std::string calls;  // the socket layer calls made, in order
};

void PrintTo(const StandinCase& row, std::ostream* os) { *os << row.name; }

class SocketLayerStandin : public PortTest<testing::TestWithParam<StandinCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_P(SocketLayerStandin, EndsAsTheSocketLayerDecides) {
    const StandinCase& row = GetParam();
    const fs::path dir = row.program == Program::belcade ? layout.server_dir() : layout.client_dir();
    const fs::path program = binary_of(row.program);
    fs::copy_file(program, dir / program.filename());
    fs::copy_file(WS2_STANDIN, dir / "ws2_32.dll");
    Command command = program_command(dir / program.filename(), dir);
    command.env.insert(command.env.end(), {"WINEDLLOVERRIDES=ws2_32=n", std::string("WS2_STANDIN=") + row.mode});

    const Outcome outcome = run(command, kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(read_file(dir / "ws2-calls.txt"), row.calls);
}

// ostrum's status is the Windows Sockets code itself; a Linux parent sees its low byte.
constexpr int low_byte(int code) { return code & 0xff; }

// The stand-in's start-up fails with WSASYSNOTREADY, whose text is the system's.
const std::string kNotReady = "WSAStartup: [^\n]+ \\(10091\\)\n";
const std::string kVersionRefused = "WSAStartup: Windows Sockets granted version 1\\.1, not 2\\.2\n";

INSTANTIATE_TEST_SUITE_P(
    StartUp, SocketLayerStandin,
    testing::Values(StandinCase{"belcade_socket_layer_fails_to_start", Program::belcade, "startup-fails", "", kNotReady,
                                kStatusSocketLayer, "WSAStartup\n"},
                    StandinCase{"ostrum_socket_layer_fails_to_start", Program::ostrum, "startup-fails", "", kNotReady,
                                kStatusSocketLayer, "WSAStartup\n"},
                    StandinCase{"belcade_granted_version_1_1", Program::belcade, "version-1.1", "", kVersionRefused,
                                kStatusSocketLayer, "WSAStartup\nWSACleanup\n"},
                    StandinCase{"ostrum_granted_version_1_1", Program::ostrum, "version-1.1", "", kVersionRefused,
                                kStatusSocketLayer, "WSAStartup\nWSACleanup\n"},
                    StandinCase{"ostrum_socket_not_initialised", Program::ostrum, "socket-fails:10093", "10093\n", "",
                                low_byte(10093), "WSAStartup\nsocket\nWSAGetLastError\n"},
                    StandinCase{"ostrum_socket_out_of_descriptors", Program::ostrum, "socket-fails:10024", "10024\n",
                                "", low_byte(10024), "WSAStartup\nsocket\nWSAGetLastError\n"},
                    StandinCase{"belcade_socket_fails", Program::belcade, "socket-fails:10093", "",
                                "socket: [^\n]+ \\(10093\\)\n", 1, "WSAStartup\nsocket\nWSAGetLastError\n"}),
    [](const testing::TestParamInfo<StandinCase>& info) { return std::string(info.param.name); });

}  // namespace
