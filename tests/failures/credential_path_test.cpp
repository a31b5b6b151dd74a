// Credential paths that name no regular file: each program names the path and the directory it was resolved from, at
// once and without waiting on what the path names, and ends with the status of the step that needed the file. A path or
// directory that holds control bytes is shown with them escaped, as the Got lines show them, so that it forges no line.

#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

using namespace support;

namespace {

// What stands at the credential path: a FIFO (opening it would wait for a writer), a directory, a device, or nothing,
// not even the certs directory; or nothing at a path given with --certs, or resolved from a working directory, whose
// name holds control bytes.
enum class Kind { fifo, directory, device, no_certs_directory, forged_folder_name, control_byte_in_working_directory };

// A folder name that, printed raw, would end the line and forge a report line after it, in colour.
const std::string kForgedFolder = "no\nSSL connection using FORGED\x1b[31m";
const std::string kForgedFolderShown = R"(no\x0aSSL connection using FORGED\x1b[31m)";
// A working directory beside server and client, named with an escape byte.
const std::string kControlByteDirectory = "run\x1b[31m";
const std::string kControlByteDirectoryShown = R"(run\x1b[31m)";

struct PathCase {
    const char* name;
    Program program;
    Kind kind;
    std::string err;  // pattern for the whole of standard error, the layout's root as kRunRoot
    int status;
    RunsOn runs{};
};

void PrintTo(const PathCase& row, std::ostream* os) { *os << row.name; }

void place(const Layout& layout, const PathCase& row) {
    const fs::path path = layout.certs() / credential_file_of(row.program);
    switch (row.kind) {
        case Kind::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::directory:
            fs::create_directory(path);
            break;
        case Kind::device:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::no_certs_directory:
        case Kind::control_byte_in_working_directory:
            fs::remove_all(layout.certs());
            break;
        case Kind::forged_folder_name:
            break;
    }
}

Command command_for(const Layout& layout, const PathCase& row) {
    if (row.kind == Kind::forged_folder_name)
        return with_args(command_of(layout, row.program), {"--certs", kForgedFolder});
    if (row.kind != Kind::control_byte_in_working_directory) return command_of(layout, row.program);
    const fs::path directory = layout.root() / kControlByteDirectory;
    fs::create_directory(directory);
    return program_command(binary_of(row.program), directory);
}

class CredentialPath : public PortTest<testing::TestWithParam<PathCase>> {};

TEST_P(CredentialPath, FailsAtOnceNamingThePath) {
    const PathCase& row = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(row.runs);
    place(layout, row);
    const Outcome outcome = run(command_for(layout, row), kRunLimit);
    ASSERT_FALSE(outcome.timed_out) << "still waiting on what the path names";
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(whole_match(outcome.err, in_layout(row.err, layout))) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
}

const std::string kServerNotAFile = unusable_credential("server.pem", "server", "not a regular file");
const std::string kAnchorNotAFile = unusable_credential("ca.pem", "client", "not a regular file");
const RunsOn kNoSuchObjectOnWindows = linux_only(
    "Windows has no FIFOs or device nodes in its file system: Wine reports them as missing, so the case would test "
    "Wine");
const RunsOn kNoControlBytesInWindowsNames =
    linux_only("Windows file names cannot hold control bytes: Wine shows such a name's bytes as others");

// The first line and the library's for a credential path that names nothing.
std::string missing_credential(const std::string& path, const std::string& run_dir) {
    return unusable_credential_at(path, run_dir, "No such file or directory") +
           library_errors("calling fopen\\(" + path + ", rb?\\)");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CredentialPath,
    testing::Values(
        PathCase{"server_credential_fifo", Program::belcade, Kind::fifo, kServerNotAFile, 3, kNoSuchObjectOnWindows},
        PathCase{"trust_anchor_fifo", Program::ostrum, Kind::fifo, kAnchorNotAFile, 3, kNoSuchObjectOnWindows},
        PathCase{"server_credential_directory", Program::belcade, Kind::directory, kServerNotAFile, 3},
        PathCase{"trust_anchor_directory", Program::ostrum, Kind::directory, kAnchorNotAFile, 3},
        PathCase{"server_credential_device", Program::belcade, Kind::device, kServerNotAFile, 3,
                 kNoSuchObjectOnWindows},
        PathCase{"trust_anchor_device", Program::ostrum, Kind::device, kAnchorNotAFile, 3, kNoSuchObjectOnWindows},
        PathCase{"server_credential_without_certs_directory", Program::belcade, Kind::no_certs_directory,
                 unusable_credential("server.pem", "server", "No such file or directory") +
                     library_errors("calling fopen\\(" + credential_path("server\\.pem") + ", rb?\\)"),
                 3},
        PathCase{"trust_anchor_without_certs_directory", Program::ostrum, Kind::no_certs_directory,
                 unusable_credential("ca.pem", "client", "No such file or directory") +
                     library_errors("calling fopen\\(" + credential_path("ca\\.pem") + ", rb?\\)"),
                 3},
        PathCase{"server_credential_in_a_forged_folder_name", Program::belcade, Kind::forged_folder_name,
                 missing_credential(credential_path_in(literal(kForgedFolderShown), "server\\.pem"), "server"), 3},
        PathCase{"trust_anchor_in_a_forged_folder_name", Program::ostrum, Kind::forged_folder_name,
                 missing_credential(credential_path_in(literal(kForgedFolderShown), "ca\\.pem"), "client"), 3},
        PathCase{"server_credential_from_a_working_directory_with_a_control_byte", Program::belcade,
                 Kind::control_byte_in_working_directory,
                 missing_credential(credential_path("server\\.pem"), literal(kControlByteDirectoryShown)), 3,
                 kNoControlBytesInWindowsNames},
        PathCase{"trust_anchor_from_a_working_directory_with_a_control_byte", Program::ostrum,
                 Kind::control_byte_in_working_directory,
                 missing_credential(credential_path("ca\\.pem"), literal(kControlByteDirectoryShown)), 3,
                 kNoControlBytesInWindowsNames}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
