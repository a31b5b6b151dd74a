// belcade-certs as a process: the files it writes and the lines it prints, the certificates as the library reads them,
// the PKI checked by the openssl and GnuTLS commands, and the runs it refuses with what it leaves behind.

#include "documented.h"
#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace support;

namespace {

const std::vector<std::string> kPkiFiles = {"ca.pem", "server.pem", "client.pem"};

// A path as the program under test prints it: the folder, its system's separator, the name.
std::string shown(const std::string& folder, const std::string& name) {
    return folder + (windows_programs() ? "\\" : "/") + name;
}

std::string shown_lines(const std::string& folder, const std::vector<std::string>& names) {
    std::string lines;
    for (const std::string& name : names) lines += shown(folder, name) + "\n";
    return lines;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The first certificate in a PEM file, read with the library.
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
Certificate certificate_in(const fs::path& file) {
    const std::string pem = read_file(file);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        &BIO_free);
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

// A name in the library's one-line form, as the pair's reports print it.
std::string name_of(const X509_NAME* name) {
    char* text = X509_NAME_oneline(name, nullptr, 0);
    std::string line = text != nullptr ? text : "";
    OPENSSL_free(text);
    return line;
}

// Whole days and seconds from the certificate's notBefore to its notAfter.
struct Validity {
    int days = -1;
    int seconds = -1;
};
Validity validity_of(const X509* certificate) {
    Validity validity;
    ASN1_TIME_diff(&validity.days, &validity.seconds, X509_get0_notBefore(certificate),
                   X509_get0_notAfter(certificate));
    return validity;
}

// The run layout's folder that a case writes into, made by the case's setup or by the program.
constexpr const char* kFolder = "pki";

// belcade-certs run in the layout with the arguments, then the folder.
Outcome make_pki(const Layout& layout, std::vector<std::string> args, const std::string& folder = kFolder) {
    args.push_back(folder);
    return run(with_args(layout.belcade_certs(), args), 60s);
}

// What a case puts in the layout before belcade-certs runs.
enum class Before { nothing, empty_folder, old_ca_pem, old_ca_key, file_as_folder };

void prepare(const Layout& layout, Before before) {
    const fs::path folder = layout.root() / kFolder;
    switch (before) {
        case Before::nothing:
            break;
        case Before::empty_folder:
            fs::create_directories(folder);
            break;
        case Before::old_ca_pem:
        case Before::old_ca_key:
            fs::create_directories(folder);
            std::ofstream(folder / (before == Before::old_ca_pem ? "ca.pem" : "ca.key")) << "old\n";
            break;
        case Before::file_as_folder:
            std::ofstream(folder) << "a file\n";
            break;
    }
}

struct WriteCase {
    const char* name;
    Before before;
    std::vector<std::string> args;  // after them, the folder (kFolder, or the one named here as the last argument)
    std::string folder;             // as given on the command line
    std::vector<std::string> printed;
    std::vector<std::string> left;  // the folder's files afterwards
    std::string err;                // pattern for the whole of standard error
    int status;
    RunsOn runs{};
};

void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class Writes : public testing::TestWithParam<WriteCase> {};

// One line per file in place, nothing else in the folder (no temporary file left), each private key readable by its
// owner alone, and an existing file replaced only when asked, in one piece.
TEST_P(Writes, PrintsEachFileItPutsInPlace) {
    const WriteCase& row = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(row.runs);
    const Layout layout;
    prepare(layout, row.before);
    const Outcome outcome = make_pki(layout, row.args, row.folder);

    EXPECT_EQ(outcome.out, shown_lines(row.folder, row.printed));
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    const fs::path folder = layout.root() / row.folder;
    EXPECT_EQ(files_in(folder), sorted(row.left));
    for (const std::string& name : row.printed) {
        EXPECT_NE(read_file(folder / name), "old\n") << name << " was not replaced";
    }
    if (windows_programs()) return;
    for (const std::string& name : row.printed) {
        const fs::perms modes = fs::status(folder / name).permissions();
        if (name == "ca.pem") {
            EXPECT_NE(modes & fs::perms::owner_read, fs::perms::none) << name;
        } else {
            EXPECT_EQ(modes, fs::perms::owner_read | fs::perms::owner_write) << name;
        }
    }
}

const std::vector<std::string> kWithCaKey = {"ca.pem", "server.pem", "client.pem", "ca.key"};
// The one line of a refusal: the path the program was given, and why.
std::string refusal_of(const std::string& path, const std::string& reason) {
    return literal(path + ": " + reason) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Folder, Writes,
    testing::Values(
        WriteCase{"new_folder", Before::nothing, {}, kFolder, kPkiFiles, kPkiFiles, "", kStatusSuccess},
        WriteCase{"folders_above_made_too", Before::nothing, {}, "a/b/pki", kPkiFiles, kPkiFiles, "", kStatusSuccess},
        WriteCase{"under_a_folder_already_there",
                  Before::empty_folder,
                  {},
                  std::string(kFolder) + "/a/certs",
                  kPkiFiles,
                  kPkiFiles,
                  "",
                  0},
        WriteCase{"keeping_the_ca_key",
                  Before::nothing,
                  {"--keep-ca-key"},
                  kFolder,
                  kWithCaKey,
                  kWithCaKey,
                  "",
                  kStatusSuccess},
        WriteCase{"rsa", Before::nothing, {"--key", "rsa"}, kFolder, kPkiFiles, kPkiFiles, "", kStatusSuccess},
        WriteCase{"forced_over_an_old_set",
                  Before::old_ca_pem,
                  {"--force"},
                  kFolder,
                  kPkiFiles,
                  kPkiFiles,
                  "",
                  kStatusSuccess},
        WriteCase{"folder_named_in_cyrillic",
                  Before::nothing,
                  {},
                  "\u0441\u0435\u0440\u0442\u0438\u0444\u0438\u043a"
                  "\u0430\u0442\u044b",
                  kPkiFiles,
                  kPkiFiles,
                  "",
                  kStatusSuccess},
        // Refused before anything is made: the old file stays as it was, and no other is written.
        WriteCase{"over_an_old_ca_pem",
                  Before::old_ca_pem,
                  {},
                  kFolder,
                  {},
                  {"ca.pem"},
                  refusal_of(shown(kFolder, "ca.pem"), "already exists (--force replaces it)"),
                  2},
        WriteCase{"over_an_old_ca_key",
                  Before::old_ca_key,
                  {"--keep-ca-key"},
                  kFolder,
                  {},
                  {"ca.key"},
                  refusal_of(shown(kFolder, "ca.key"), "already exists (--force replaces it)"),
                  2},
        // An old CA key is left alone by a run that writes none.
        WriteCase{"beside_an_old_ca_key",
                  Before::old_ca_key,
                  {},
                  kFolder,
                  kPkiFiles,
                  {"ca.key", "ca.pem", "client.pem", "server.pem"},
                  "",
                  0},
        WriteCase{"file_in_place_of_the_folder",
                  Before::file_as_folder,
                  {},
                  kFolder,
                  {},
                  {},
                  refusal_of(kFolder, "Not a directory"),
                  3},
        WriteCase{"folder_under_a_file",
                  Before::file_as_folder,
                  {},
                  std::string(kFolder) + "/sub",
                  {},
                  {},
                  refusal_of(std::string(kFolder) + "/sub", "Not a directory"),
                  3,
                  linux_only("a POSIX path")}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Lines that cannot be written end the run with status 74 and the reason, after the files that they name are in place.
TEST(Writes, LinesThatCannotBeWrittenEndWithStatus74) {
    const Layout layout;
    const std::unique_ptr<FILE, int (*)(FILE*)> full(std::fopen("/dev/full", "we"), &std::fclose);
    ASSERT_NE(full, nullptr);
    Command command = with_args(layout.belcade_certs(), {kFolder});
    command.descriptors = {{1, fileno(full.get())}};
    const Outcome outcome = run(command, 60s);
    EXPECT_EQ(outcome.err, "standard output: No space left on device\n");
    EXPECT_EQ(outcome.status, kStatusReportUnwritten);
    EXPECT_EQ(files_in(layout.root() / kFolder), sorted(kPkiFiles));
}

// A folder that cannot take the files, as root meets one: mounted in a mount namespace of the run's own, over the
// layout's folder, before belcade-certs starts there. Nothing is left in it, not even a temporary file.
struct MountCase {
    const char* name;
    const char* mount;  // the shell's commands that mount over "$1"
    std::string err;
};

void PrintTo(const MountCase& row, std::ostream* os) { *os << row.name; }

class Unwritable : public testing::TestWithParam<MountCase> {};

TEST_P(Unwritable, FolderIsNamedWithTheSystemsReason) {
    const MountCase& row = GetParam();
    if (windows_programs()) GTEST_SKIP() << "linux only: a mount namespace";
    const Layout layout;
    const fs::path folder = layout.root() / kFolder;
    fs::create_directories(folder);
    // What is left is listed inside the namespace, where the mount still is.
    const std::string script = std::string(row.mount) +
                               " || exit 125; \"$2\" \"$1\"; status=$?; left=$(ls -A \"$1\"); "
                               "[ -z \"$left\" ] || echo \"left: $left\" >&2; exit $status";
    const Outcome outcome = run(
        Command{
            "unshare", {"--mount", "sh", "-c", script, "sh", kFolder, belcade_certs_binary().string()}, layout.root()},
        60s);
    if (outcome.status == 125 || outcome.err.rfind("unshare:", 0) == 0) {
        GTEST_SKIP() << "no mount namespace here: " << outcome.err;
    }
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.status, kStatusPkiFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Mounted, Unwritable,
    testing::Values(MountCase{"read_only", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"",
                              std::string(kFolder) + ": Read-only file system\n"},
                    // One page holds the CA's certificate, and the server's credential finds no room.
                    MountCase{"full", "mount -t tmpfs -o size=4k none \"$1\"",
                              std::string(kFolder) + "/server.pem: No space left on device\n"}),
    [](const testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

// The certificates as the library reads them.
struct ProfileCase {
    const char* name;
    std::vector<std::string> args;
    int key_type;  // the EVP_PKEY type of every key
    int key_bits;
    int signature_nid;  // every signature's algorithm
    int leaf_days;
    int ca_days;
};

void PrintTo(const ProfileCase& row, std::ostream* os) { *os << row.name; }

class Profile : public testing::TestWithParam<ProfileCase> {};

// A serial is a positive integer of 128 bits at most, and no two are alike; the CA is a CA and the leaves are not;
// each leaf's validity is the days asked for, to the second, and the CA's at least as long.
TEST_P(Profile, GivesEachCertificateItsKeySerialAndValidity) {
    const ProfileCase& row = GetParam();
    const Layout layout;
    ASSERT_EQ(make_pki(layout, row.args).status, kStatusSuccess);
    const fs::path folder = layout.root() / kFolder;
    const Certificate ca = certificate_in(folder / "ca.pem");
    const Certificate server = certificate_in(folder / "server.pem");
    const Certificate client = certificate_in(folder / "client.pem");
    ASSERT_TRUE(ca && server && client);

    std::vector<std::string> serials;
    for (const X509* certificate : {ca.get(), server.get(), client.get()}) {
        const EVP_PKEY* key = X509_get0_pubkey(certificate);
        EXPECT_EQ(EVP_PKEY_get_base_id(key), row.key_type);
        EXPECT_EQ(EVP_PKEY_get_bits(key), row.key_bits);
        EXPECT_EQ(X509_get_signature_nid(certificate), row.signature_nid);
        const std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
            ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr), &BN_free);
        ASSERT_TRUE(serial);
        EXPECT_FALSE(BN_is_negative(serial.get()));
        EXPECT_FALSE(BN_is_zero(serial.get()));
        EXPECT_LE(BN_num_bits(serial.get()), 128);
        // Fewer than 100 of its 127 random bits once in 2^27 draws: a serial far shorter is not random.
        EXPECT_GE(BN_num_bits(serial.get()), 100);
        char* hex = BN_bn2hex(serial.get());
        serials.emplace_back(hex);
        OPENSSL_free(hex);
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(serials[1], serials[2]);
    EXPECT_NE(serials[0], serials[2]);

    EXPECT_EQ(name_of(X509_get_subject_name(ca.get())), "/O=Belcade Test/CN=Belcade Test CA");
    EXPECT_EQ(name_of(X509_get_subject_name(server.get())), "/O=Belcade Test/CN=belcade test server");
    EXPECT_EQ(name_of(X509_get_subject_name(client.get())), "/O=Belcade Test/CN=ostrum test client");
    for (const X509* certificate : {ca.get(), server.get(), client.get()}) {
        EXPECT_EQ(name_of(X509_get_issuer_name(certificate)), "/O=Belcade Test/CN=Belcade Test CA");
    }
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
    EXPECT_EQ(X509_check_purpose(server.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
    EXPECT_EQ(X509_check_purpose(client.get(), X509_PURPOSE_SSL_CLIENT, 0), 1);
    EXPECT_EQ(X509_check_purpose(client.get(), X509_PURPOSE_SSL_SERVER, 0), 0);
    EXPECT_EQ(X509_check_purpose(server.get(), X509_PURPOSE_SSL_CLIENT, 0), 0);
    for (const X509* leaf : {server.get(), client.get()}) {
        const Validity validity = validity_of(leaf);
        EXPECT_EQ(validity.days, row.leaf_days);
        EXPECT_EQ(validity.seconds, 0);
    }
    const Validity ca_validity = validity_of(ca.get());
    EXPECT_EQ(ca_validity.days, row.ca_days);
    EXPECT_EQ(ca_validity.seconds, 0);
    // Valid from now: notBefore within the run, so the notAfter of --days 1 is one day out.
    int days = -1;
    int seconds = -1;
    ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(server.get()));
    EXPECT_EQ(days, 0);
    EXPECT_LE(seconds, 0);
    EXPECT_GE(seconds, -60);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Profile,
    testing::Values(ProfileCase{"ec", {}, EVP_PKEY_EC, 256, NID_ecdsa_with_SHA256, 825, 3650},
                    ProfileCase{"rsa", {"--key", "rsa"}, EVP_PKEY_RSA, 3072, NID_sha256WithRSAEncryption, 825, 3650},
                    ProfileCase{"one_day", {"--days", "1"}, EVP_PKEY_EC, 256, NID_ecdsa_with_SHA256, 1, 3650},
                    ProfileCase{"longer_than_the_ca_would_be",
                                {"--days", "4000", "--key", "ec"},
                                EVP_PKEY_EC,
                                256,
                                NID_ecdsa_with_SHA256,
                                4000,
                                4000}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// The PKI as other TLS stacks' tools check it: the server's chain for its names and purpose, the client's for its
// purpose. Each check that fails shows that the passing ones check something.
struct VerifyCase {
    const char* name;
    std::vector<std::string> pki_args;
    std::vector<std::string> command;  // run in the PKI's folder
    std::string out;                   // pattern for the whole of standard output
    int status;
};

void PrintTo(const VerifyCase& row, std::ostream* os) { *os << row.name; }

class Verifies : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verifies, WithTheToolsOfOtherStacks) {
    const VerifyCase& row = GetParam();
    const Layout layout;
    ASSERT_EQ(make_pki(layout, row.pki_args).status, kStatusSuccess);
    const Outcome outcome = run(command_line(row.command, layout.root() / kFolder), 60s);
    EXPECT_TRUE(whole_match(outcome.out, row.out)) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
}

// openssl verify with the CA alone as the trust anchor, for a purpose, and the checks given.
std::vector<std::string> openssl_verify(const char* purpose, const std::vector<std::string>& checks, const char* file) {
    std::vector<std::string> command = {OPENSSL_COMMAND, "verify", "-no-CApath", "-no-CAstore",
                                        "-CAfile",       "ca.pem", "-purpose",   purpose};
    command.insert(command.end(), checks.begin(), checks.end());
    command.emplace_back(file);
    return command;
}

// certtool --verify of the file's chain against the CA alone, for the purpose's object identifier.
std::vector<std::string> certtool_verify(const char* purpose, const std::vector<std::string>& checks,
                                         const char* file) {
    std::vector<std::string> command = {CERTTOOL_COMMAND, "--verify", "--load-ca-certificate=ca.pem",
                                        std::string("--infile=") + file, std::string("--verify-purpose=") + purpose};
    command.insert(command.end(), checks.begin(), checks.end());
    return command;
}

const char* const kServerAuth = "1.3.6.1.5.5.7.3.1";
const char* const kClientAuth = "1.3.6.1.5.5.7.3.2";
const std::string kServerOk = "server.pem: OK\n";
const std::string kClientOk = "client.pem: OK\n";
// certtool's account of the chain, then its verdict.
const std::string kTrusted = "[^]*Chain verification output: Verified\\. The certificate is trusted\\.[ \n]*";
const std::string kNotTrusted = "[^]*Chain verification output: Not verified\\.[^]*";
const std::vector<std::string> kMoreNames = {"--ip", "192.0.2.7", "--ip", "2001:db8::7", "--dns", "test.example"};

INSTANTIATE_TEST_SUITE_P(
    Tools, Verifies,
    testing::Values(
        VerifyCase{
            "openssl_ipv4", {}, openssl_verify("sslserver", {"-verify_ip", "127.0.0.1"}, "server.pem"), kServerOk, 0},
        VerifyCase{"openssl_ipv6", {}, openssl_verify("sslserver", {"-verify_ip", "::1"}, "server.pem"), kServerOk, 0},
        VerifyCase{"openssl_localhost",
                   {},
                   openssl_verify("sslserver", {"-verify_hostname", "localhost"}, "server.pem"),
                   kServerOk,
                   0},
        VerifyCase{"openssl_client", {}, openssl_verify("sslclient", {}, "client.pem"), kClientOk, 0},
        VerifyCase{"openssl_rsa_ipv4",
                   {"--key", "rsa"},
                   openssl_verify("sslserver", {"-verify_ip", "127.0.0.1"}, "server.pem"),
                   kServerOk,
                   0},
        VerifyCase{"openssl_rsa_client", {"--key", "rsa"}, openssl_verify("sslclient", {}, "client.pem"), kClientOk, 0},
        VerifyCase{"openssl_added_ipv4", kMoreNames,
                   openssl_verify("sslserver", {"-verify_ip", "192.0.2.7"}, "server.pem"), kServerOk, 0},
        VerifyCase{"openssl_added_ipv6", kMoreNames,
                   openssl_verify("sslserver", {"-verify_ip", "2001:db8::7"}, "server.pem"), kServerOk, 0},
        VerifyCase{"openssl_added_host", kMoreNames,
                   openssl_verify("sslserver", {"-verify_hostname", "test.example"}, "server.pem"), kServerOk, 0},
        VerifyCase{"openssl_refuses_an_address_not_added",
                   {},
                   openssl_verify("sslserver", {"-verify_ip", "192.0.2.7"}, "server.pem"),
                   "",
                   2},
        VerifyCase{"openssl_refuses_the_client_as_a_server", {}, openssl_verify("sslserver", {}, "client.pem"), "", 2},
        VerifyCase{"openssl_refuses_the_server_as_a_client", {}, openssl_verify("sslclient", {}, "server.pem"), "", 2},
        VerifyCase{"certtool_server", {}, certtool_verify(kServerAuth, {}, "server.pem"), kTrusted, 0},
        VerifyCase{"certtool_localhost",
                   {},
                   certtool_verify(kServerAuth, {"--verify-hostname=localhost"}, "server.pem"),
                   kTrusted,
                   0},
        VerifyCase{"certtool_client", {}, certtool_verify(kClientAuth, {}, "client.pem"), kTrusted, 0},
        VerifyCase{
            "certtool_rsa_server", {"--key", "rsa"}, certtool_verify(kServerAuth, {}, "server.pem"), kTrusted, 0},
        VerifyCase{"certtool_added_host", kMoreNames,
                   certtool_verify(kServerAuth, {"--verify-hostname=test.example"}, "server.pem"), kTrusted, 0},
        VerifyCase{"certtool_refuses_the_client_as_a_server",
                   {},
                   certtool_verify(kServerAuth, {}, "client.pem"),
                   kNotTrusted,
                   1}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

}  // namespace
