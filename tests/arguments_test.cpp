// The programs' command line: a request for the usage or the version is answered at once, and an argument that is no
// option with a value it takes is refused with the usage before anything starts, whether or not the run layout holds
// credentials. belcade-certs, given a folder, is refused before it makes or writes anything.

#include "documented.h"
#include "failure_patterns.h"
#include "harness.h"
#include "held_descriptor.h"
#include "report_document.h"
#include "version.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace support;

namespace {

// The fields in the order a row reads; the table's few padding bytes are no cost worth another order.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct ArgumentCase {
    // Starts the name of the row's tests, so it must be unique in the table and keep to letters,
    // digits and underscores.
    const char* name;
    Program program;
    // One element is one argument, which lets a row pass an empty one or keep a space: {"--port",
    // " 2222"} is two arguments, the second with its leading space.
    std::vector<std::string> args;
    // An empty pattern stands for no output, so a refusal without --json must leave standard
    // output silent, and an answered request must leave standard error silent.
    std::string out;  // pattern for the whole of standard output
    std::string err;  // pattern for the whole of standard error
    // Success where the request is answered and kStatusUsage where the command line is refused; no
    // row expects another status.
    int status;
};

// googletest finds this overload through the argument's namespace and uses it to show the
// parameter in its messages. Without it the row would be printed as raw bytes.
void PrintTo(const ArgumentCase& row, std::ostream* os) { *os << row.name; }

// The usage: its synopsis line, then the lines that say what the program does and what each option does.
std::string usage(const std::string& program, const std::string& more_options) {
    // The options that only one of the two programs takes. The indentation puts them under the
    // first option of the synopsis: "usage: belcade " is 15 characters wide, and "usage: ostrum "
    // is 14.
    const std::string own = program == "belcade" ? "\n               [--require-client-cert]"
                                                 : "\n              [--server-name NAME] [--client-cert]";
    // Only the synopsis and the closing line are fixed. The pattern between them takes one or more
    // non-empty lines, so the help's wording may change without touching this test, but a blank
    // line among them would fail the match.
    return literal("usage: " + program + " [--port N] [--certs DIR] [--timeout SECONDS] [--address ADDR]" + own +
                   more_options + "\n       " + program + " -h | --help | -V | --version\n") +
           "([^\n]+\n)+" + literal("The exit statuses are listed in " + program + "(1).\n");
}

// The version line, then the library the programs were compiled against and the one they load: the Windows programs
// carry their own, whose version text the build passes in; the Linux ones share the tests' headers and library.
std::string version(const std::string& program) {
#ifdef PROGRAMS_OPENSSL_VERSION_TEXT
    const std::string built_with = PROGRAMS_OPENSSL_VERSION_TEXT;
    const std::string running_with = PROGRAMS_OPENSSL_VERSION_TEXT;
#else
    // The macro is fixed when the tests are compiled, while OpenSSL_version asks the library that
    // is loaded now. The two texts may differ once the shared library is updated, so each line is
    // compared with its own source.
    const std::string built_with = OPENSSL_VERSION_TEXT;
    const std::string running_with = OpenSSL_version(OPENSSL_VERSION);
#endif
    // The version texts hold dots, which as a pattern would match any character; literal makes
    // them stand for themselves.
    return literal(program + " " + kVersion + "\nbuilt with " + built_with + "\nrunning with " + running_with + "\n");
}

// The usage patterns are built when the test program starts, in the order in which they are
// defined here. kCases copies them into its rows, so all of them must stay above that table; below
// it, the rows would copy strings not yet constructed.
const std::string kBelcadeUsage = usage("belcade", " [--ready] [--json]");
const std::string kOstrumUsage = usage("ostrum", " [--json]");
// belcade-certs' usage, whose synopsis takes two lines.
std::string certs_usage() {
    // The synopsis has to go through literal, because its brackets, bars and dots are pattern
    // syntax: [--key ec|rsa] would otherwise match a single character out of that set.
    return literal(
               "usage: belcade-certs [--key ec|rsa] [--days N] [--ip ADDR]... [--dns NAME]...\n"
               "                     [--keep-ca-key] [--force] DIR\n"
               "       belcade-certs -h | --help | -V | --version\n") +
           "([^\n]+\n)+" + literal("The exit statuses are listed in belcade-certs(1).\n");
}

const std::string kCertsUsage = certs_usage();

// The document of a refused command line that holds --json: status 64, the usage as the failed step's lines.
std::string refused_as_json(const std::string& program) {
    // Escaped by hand rather than through literal, because the two open stretches must stay
    // patterns: one skips the fields between the program and the status, the other the rest of the
    // usage. The rows that use it expect the plain usage on standard error as well, so --json adds
    // the document to a refusal and does not replace the text. It counts even after a bad value,
    // as in --port x --json.
    return "\\{\"schema\":1,\"program\":\"" + program +
           "\",.*\"status\":64,\"failed_step\":\\{\"name\":\"arguments\",\"lines\":\\[\"usage: " + program + " .*\\}\n";
}

// A request for the usage or the version succeeds only as the sole argument; beside anything else,
// even itself, it is refused. Numeric rows sit just outside the accepted range, such as 65536 for
// a port or 86401 for a timeout. 18446744073709551617 is 2^64 + 1, which would wrap to the valid
// port 1 in unchecked 64-bit arithmetic. For the longest folder that still fits one file, 4085
// characters plus /ca.pem make 4092, while /client.pem brings them to 4096, which leaves no room
// for the terminating null within Linux's path limit of 4096 bytes.
const ArgumentCase kCases[] = {
    {"belcade_help", Program::belcade, {"--help"}, kBelcadeUsage, "", 0},
    {"belcade_help_short", Program::belcade, {"-h"}, kBelcadeUsage, "", 0},
    {"belcade_version", Program::belcade, {"--version"}, version("belcade"), "", 0},
    {"belcade_version_short", Program::belcade, {"-V"}, version("belcade"), "", 0},
    {"belcade_option_joined_to_its_value", Program::belcade, {"--port=2222"}, "", kBelcadeUsage, kStatusUsage},
    // Port 0 stands only beside --ready, the one way to learn the port the system picks.
    {"belcade_port_zero_without_ready", Program::belcade, {"--port", "0"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_zero_with_ready_refused_otherwise",
     Program::belcade,
     {"--ready", "--port", "0", "--timeout", "0"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_ready_twice", Program::belcade, {"--ready", "--ready"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_ready_with_a_value", Program::belcade, {"--ready", "yes"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_help_with_ready", Program::belcade, {"--ready", "--help"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_json_twice",
     Program::belcade,
     {"--json", "--json"},
     refused_as_json("belcade"),
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_json_after_a_refused_value",
     Program::belcade,
     {"--port", "x", "--json"},
     refused_as_json("belcade"),
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_json_with_help",
     Program::belcade,
     {"--json", "--help"},
     refused_as_json("belcade"),
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_port_65536", Program::belcade, {"--port", "65536"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_past_any_integer",
     Program::belcade,
     {"--port", "18446744073709551617"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_port_negative", Program::belcade, {"--port", "-1"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_with_sign", Program::belcade, {"--port", "+2222"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_with_space", Program::belcade, {"--port", " 2222"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_not_a_number", Program::belcade, {"--port", "22x"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_empty", Program::belcade, {"--port", ""}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_without_value", Program::belcade, {"--port"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_port_twice", Program::belcade, {"--port", "2222", "--port", "2223"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_timeout_zero", Program::belcade, {"--timeout", "0"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_timeout_86401", Program::belcade, {"--timeout", "86401"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_timeout_fraction", Program::belcade, {"--timeout", "1.5"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_timeout_with_unit", Program::belcade, {"--timeout", "5s"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_timeout_without_value",
     Program::belcade,
     {"--port", "2222", "--timeout"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_certs_empty", Program::belcade, {"--certs", ""}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_certs_without_value", Program::belcade, {"--certs"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_certs_twice", Program::belcade, {"--certs", "a", "--certs", "b"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_path_too_long_for_the_system",
     Program::belcade,
     {"--certs", std::string(5000, 'd')},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_option_then_operand", Program::belcade, {"--timeout", "5", "x"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_help_with_option", Program::belcade, {"--help", "--port", "2222"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_option_then_version", Program::belcade, {"--port", "2222", "-V"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_operand", Program::belcade, {"server.pem"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_empty_argument", Program::belcade, {""}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_abbreviated_option", Program::belcade, {"--vers"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_help_with_more", Program::belcade, {"--help", "x"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_version_twice", Program::belcade, {"-V", "-V"}, "", kBelcadeUsage, kStatusUsage},
    {"ostrum_help", Program::ostrum, {"--help"}, kOstrumUsage, "", 0},
    {"ostrum_help_short", Program::ostrum, {"-h"}, kOstrumUsage, "", 0},
    {"ostrum_version", Program::ostrum, {"--version"}, version("ostrum"), "", 0},
    {"ostrum_version_short", Program::ostrum, {"-V"}, version("ostrum"), "", 0},
    {"ostrum_unknown_option", Program::ostrum, {"-v"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_operand", Program::ostrum, {"127.0.0.1"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_version_with_help", Program::ostrum, {"--version", "--help"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_port_zero", Program::ostrum, {"--port", "0"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_ready", Program::ostrum, {"--ready"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_json_with_ready",
     Program::ostrum,
     {"--json", "--ready"},
     refused_as_json("ostrum"),
     kOstrumUsage,
     kStatusUsage},
    {"ostrum_port_zero_with_ready", Program::ostrum, {"--ready", "--port", "0"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_port_65536", Program::ostrum, {"--port", "65536"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_timeout_zero", Program::ostrum, {"--timeout", "0"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_timeout_86401", Program::ostrum, {"--timeout", "86401"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_timeout_twice", Program::ostrum, {"--timeout", "5", "--timeout", "5"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_certs_empty", Program::ostrum, {"--certs", ""}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_unknown_option_among_good_ones",
     Program::ostrum,
     {"--port", "2222", "--host", "x"},
     "",
     kOstrumUsage,
     kStatusUsage},
    {"ostrum_version_with_option", Program::ostrum, {"--version", "--timeout", "5"}, "", kOstrumUsage, kStatusUsage},
    {"certs_help", Program::belcade_certs, {"--help"}, kCertsUsage, "", kStatusSuccess},
    {"certs_help_short", Program::belcade_certs, {"-h"}, kCertsUsage, "", kStatusSuccess},
    {"certs_version", Program::belcade_certs, {"--version"}, version("belcade-certs"), "", kStatusSuccess},
    {"certs_version_short", Program::belcade_certs, {"-V"}, version("belcade-certs"), "", kStatusSuccess},
    {"certs_without_folder", Program::belcade_certs, {}, "", kCertsUsage, kStatusUsage},
    {"certs_options_without_folder", Program::belcade_certs, {"--force", "--days", "5"}, "", kCertsUsage, kStatusUsage},
    {"certs_two_folders", Program::belcade_certs, {"pki", "other"}, "", kCertsUsage, kStatusUsage},
    {"certs_empty_folder", Program::belcade_certs, {""}, "", kCertsUsage, kStatusUsage},
    {"certs_help_with_folder", Program::belcade_certs, {"--help", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_key_dsa", Program::belcade_certs, {"--key", "dsa", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_key_upper_case", Program::belcade_certs, {"--key", "RSA", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_key_twice", Program::belcade_certs, {"--key", "ec", "--key", "ec", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_key_without_value", Program::belcade_certs, {"pki", "--key"}, "", kCertsUsage, kStatusUsage},
    {"certs_days_zero", Program::belcade_certs, {"--days", "0", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_days_36501", Program::belcade_certs, {"--days", "36501", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_days_negative", Program::belcade_certs, {"--days", "-1", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_days_twice", Program::belcade_certs, {"--days", "1", "--days", "2", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_ip_not_an_address", Program::belcade_certs, {"--ip", "localhost", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_ip_short", Program::belcade_certs, {"--ip", "10.0.0", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_ip_with_a_comma", Program::belcade_certs, {"--ip", "10.0.0.1,DNS:x", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_dns_empty", Program::belcade_certs, {"--dns", "", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_dns_with_a_comma",
     Program::belcade_certs,
     {"--dns", "a,IP:10.0.0.1", "pki"},
     "",
     kCertsUsage,
     kStatusUsage},
    {"certs_dns_empty_label", Program::belcade_certs, {"--dns", "a..b", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_force_twice", Program::belcade_certs, {"--force", "--force", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_keep_ca_key_twice",
     Program::belcade_certs,
     {"--keep-ca-key", "pki", "--keep-ca-key"},
     "",
     kCertsUsage,
     kStatusUsage},
    {"certs_flag_with_value", Program::belcade_certs, {"--force=yes", "pki"}, "", kCertsUsage, kStatusUsage},
    {"certs_unknown_option", Program::belcade_certs, {"--certs", "pki"}, "", kCertsUsage, kStatusUsage},
    // An address is a literal, never a name to resolve; a server name is never an address.
    {"belcade_address_a_name", Program::belcade, {"--address", "localhost"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_in_brackets", Program::belcade, {"--address", "[::1]"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_with_port", Program::belcade, {"--address", "127.0.0.1:1111"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_short", Program::belcade, {"--address", "127.1"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_empty", Program::belcade, {"--address", ""}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_without_value", Program::belcade, {"--address"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_address_twice",
     Program::belcade,
     {"--address", "::1", "--address", "::1"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_require_client_cert_twice",
     Program::belcade,
     {"--require-client-cert", "--require-client-cert"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_require_client_cert_with_value",
     Program::belcade,
     {"--require-client-cert", "yes"},
     "",
     kBelcadeUsage,
     kStatusUsage},
    {"belcade_client_cert", Program::belcade, {"--client-cert"}, "", kBelcadeUsage, kStatusUsage},
    {"belcade_server_name", Program::belcade, {"--server-name", "localhost"}, "", kBelcadeUsage, kStatusUsage},
    {"ostrum_address_a_name", Program::ostrum, {"--address", "localhost"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_address_with_scope", Program::ostrum, {"--address", "fe80::1%1"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_server_name_an_ipv4_address",
     Program::ostrum,
     {"--server-name", "127.0.0.1"},
     "",
     kOstrumUsage,
     kStatusUsage},
    {"ostrum_server_name_an_ipv6_address", Program::ostrum, {"--server-name", "::1"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_server_name_empty", Program::ostrum, {"--server-name", ""}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_server_name_twice",
     Program::ostrum,
     {"--server-name", "localhost", "--server-name", "localhost"},
     "",
     kOstrumUsage,
     kStatusUsage},
    {"ostrum_client_cert_twice", Program::ostrum, {"--client-cert", "--client-cert"}, "", kOstrumUsage, kStatusUsage},
    {"ostrum_require_client_cert", Program::ostrum, {"--require-client-cert"}, "", kOstrumUsage, kStatusUsage},
    // The folder leaves room for ca.pem but not for client.pem.
    {"ostrum_client_credential_path_too_long",
     Program::ostrum,
     {"--certs", std::string(4085, 'd'), "--client-cert"},
     "",
     kOstrumUsage,
     kStatusUsage},
};

// Without credentials, a program that read its file would end with status 3; with them, belcade would listen and wait,
// and ostrum would fail to connect, there being no server.
enum class Credentials { none, installed };

// Gives failure messages words instead of the enumerator's number. Every value other than none
// prints as installed, so a further enumerator would need a branch of its own here.
void PrintTo(Credentials credentials, std::ostream* os) {
    *os << (credentials == Credentials::none ? "without credentials" : "with credentials");
}

// The parameter's order, the row first and the credentials second, is the order in which Combine
// fills its tuples. The test body and the name function both rely on it.
class Arguments : public PortTest<testing::TestWithParam<std::tuple<ArgumentCase, Credentials>>> {};

// Runs one command line to its end and then compares both streams, the exit status and the state
// of the port. Checking them together tells a refusal from a program that printed its usage but
// carried on.
TEST_P(Arguments, AnsweredOrRefusedBeforeAnythingStarts) {
    const auto& [row, credentials] = GetParam();
    // The expectations below do not look at this choice: the row must come out the same either
    // way, which shows that the answer does not depend on the credential files.
    if (credentials == Credentials::installed) {
        layout.install_default_credentials();
    }
    const Outcome outcome = run(with_args(command_of(layout, row.program), row.args), kRunLimit);
    // A belcade that accepted the arguments and went on to listen would wait for a peer until the
    // limit stops it. The output and status of a stopped run would only add misleading failures,
    // so the test ends here; the later checks all run and report together.
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_TRUE(whole_match(outcome.out, row.out)) << outcome.out;
    // The pattern leaves much of a JSON document open, so the whole text also goes to
    // report_documents. The first character is enough to tell it apart, since the usage starts
    // with "usage:" and the version with the program's name. The test for emptiness comes first
    // because front() must not be called on an empty string.
    if (!outcome.out.empty() && outcome.out.front() == '{') report_documents(outcome.out);
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    // This looks after the run has ended, so it finds a listener left behind on the port. One that
    // existed only during the run has to show through the time limit or the status instead.
    EXPECT_FALSE(ipv4_listening(kPort));
}

// Combine pairs each row with both credential states, so one new row in kCases adds two tests.
INSTANTIATE_TEST_SUITE_P(CommandLine, Arguments,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Credentials::none, Credentials::installed)),
                         [](const testing::TestParamInfo<std::tuple<ArgumentCase, Credentials>>& info) {
                             // The suffix keeps the two runs of a row apart, since googletest
                             // demands unique names: belcade_help becomes
                             // belcade_help_without_credentials and belcade_help_with_credentials.
                             // A third credential state would fall into the second suffix and
                             // produce a duplicate.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Credentials::none ? "_without_credentials"
                                                                                  : "_with_credentials");
                         });

// The usage asked for and the usage a refused argument brings are one text.
TEST(Usage, IsTheSameOnRequestAndOnRefusal) {
    // No credentials are installed, because neither the request nor the refusal needs any.
    const Layout layout;
    for (const Command& command : {layout.belcade(), layout.ostrum(), layout.belcade_certs()}) {
        const Outcome asked = run(with_args(command, {"--help"}), kRunLimit);
        // None of the three programs has this option, so one argument brings a refusal from each
        // of them.
        const Outcome refused = run(with_args(command, {"--bogus"}), kRunLimit);
        // The streams differ on purpose: a requested usage goes to standard output, a refusal's to
        // standard error. The patterns of the table leave the help lines open, so a difference
        // within those lines would pass there and shows only in this exact comparison.
        EXPECT_EQ(asked.out, refused.err) << command.program;
    }
}

// An answer that cannot be written is no answer: status 74 and the reason, as for the exchange's report, whatever
// refuses it; no signal ends the program first (SIGPIPE, SIGXFSZ).
TEST(Answer, ThatCannotBeWrittenEndsWithStatus74) {
    const Layout layout;
    // On Linux every write to /dev/full fails for lack of space, which gives a full disk without
    // filling one. The e in the mode closes this descriptor in a program that is started, so the
    // child has the device only where the test places it. The deleter closes the stream on each
    // way out of the test.
    const std::unique_ptr<FILE, int (*)(FILE*)> full(std::fopen("/dev/full", "we"), &std::fclose);
    // The assertions on the three resources end the test before fileno or a run could be given a
    // stream or descriptor that was never opened.
    ASSERT_NE(full, nullptr);
    // Held in a variable for the whole test, because every run below writes to the same pipe.
    const HeldDescriptor pipe = pipe_without_reader();
    ASSERT_GE(pipe.fd(), 0);
    // The size limit applies to regular files and not to devices or pipes, so this case needs a
    // real file. A temporary one has no name to clean up and disappears when it is closed.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    struct Destination {
        const char* name;
        // Borrowed: full, pipe and file own the descriptors and must outlive every run that uses
        // them.
        int fd;
        // The words expected after "standard output: " on standard error, without the line break.
        std::string reason;
        bool limited;  // run under a file-size limit of 0
    };
    std::vector<Destination> destinations{{"a full device", fileno(full.get()), "No space left on device", false},
                                          {"a pipe without reader", pipe.fd(), system_text(kBrokenPipe), false}};
    // The third destination joins only where a file-size limit can be set; the first two are tried
    // regardless, which is why the list is a vector that can grow.
    if (runs_here(kFileSizeLimit)) {
        // With a limit of 0 even the first byte is too much, so the answer fails however short it
        // is.
        destinations.push_back({"a file over the size limit", fileno(file.get()), "File too large", true});
    }
    // Three programs, two requests and three destinations make 18 runs, or 12 where the size limit
    // is not available.
    for (const Command& program : {layout.belcade(), layout.ostrum(), layout.belcade_certs()}) {
        for (const char* option : {"--help", "--version"}) {
            for (const Destination& destination : destinations) {
                // Built afresh for each destination, so that neither the limit nor the descriptor
                // of one run carries over into the next.
                Command command = with_args(program, {option});
                // The assignment replaces the whole command, so the descriptors are set after it,
                // on the object that is actually run.
                if (destination.limited) command = under_file_size_limit(command);
                // Descriptor 1 is standard output, so the answer goes straight to the destination
                // and only standard error and the status are left to check.
                command.descriptors = {{1, destination.fd}};
                const Outcome outcome = run(command, kRunLimit);
                // One test covers all combinations, so each failure has to name the program, the
                // option and the destination it came from.
                const std::string run_name = program.program.string() + " " + option + " to " + destination.name;
                // Exact equality rather than a pattern: for the full device the whole of standard
                // error is "standard output: No space left on device" and a line break, with no
                // usage or second report around it.
                EXPECT_EQ(outcome.err, "standard output: " + destination.reason + "\n") << run_name;
                // A program ended by a signal would not exit with this status, so the check also
                // covers the pipe and the size limit, whose signals end a process by default.
                EXPECT_EQ(outcome.status, kStatusReportUnwritten) << run_name;
            }
        }
    }
}

}  // namespace
