/*
 * Runs the belcade server and the ostrum client against each other over loopback and checks what
 * each prints and how it exits, first as plain lines, then as JSON reports. The tests share one
 * rhythm: put credentials in place, start the server as a child, wait until it is ready, run a
 * client to its end, and only then collect the server's outcome. Most expectations are fixed
 * values, but facts that vary from run to run are checked by comparing the two reports with each
 * other or with the openssl command. Later tests change one ingredient of that run: the address
 * family, the client, the key exchange group or the server's certificate.
 */
#include "expected_exchange.h"
#include "harness.h"
#include "library_wording.h"
#include "report_document.h"
#include "version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace support;

namespace {

class Exchange : public PortTest<> {
protected:
    // This override replaces the base's SetUp, so the base's has to be called by hand. The
    // credentials go in before every test body, and a test that wants another certificate
    // overwrites the installed file before it starts the server.
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

TEST_F(Exchange, OurPairCompletesOneExchange) {
    Child server(layout.belcade());
    // Without this wait the client could connect before the server listens and fail for a reason
    // that has nothing to do with the exchange.
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(layout.ostrum());
    const Outcome served = server.wait();

    expect_exchange(client, served, kTls13Cipher);
}

// The same exchange told as JSON: the ready line's document, then each program's report of the run, every one valid
// against the schema; the facts are those the lines tell and those the lines leave out.
TEST_F(Exchange, OurPairTellsTheExchangeAsJson) {
    Child server(with_args(layout.belcade(), {"--ready", "--json"}));
    // The ready line does two jobs here: it is checked as output, and its arrival tells the test
    // that the client may start. It stays in the server's output, which is why two documents are
    // expected below.
    ASSERT_EQ(wait_for_first_line(server), "{\"listening\":{\"port\":1111}}");
    const Outcome client = run(with_args(layout.ostrum(), {"--json"}));
    const Outcome served = server.wait();
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(served.status, 0);

    const std::vector<nlohmann::json> served_documents = report_documents(served.out);
    // Index 0 is the ready document and index 1 the report of the run, so the count must hold
    // before index 1 is read.
    ASSERT_EQ(served_documents.size(), 2u) << served.out;
    const nlohmann::json& belcade = served_documents[1];
    const nlohmann::json ostrum = report_document(client.out);
    ASSERT_TRUE(ostrum.is_object()) << client.out;

    for (const nlohmann::json* report : {&belcade, &ostrum}) {
        EXPECT_EQ((*report)["schema"], 1);
        EXPECT_EQ((*report)["version"], kVersion);
        EXPECT_EQ((*report)["status"], 0);
        EXPECT_TRUE((*report)["failed_step"].is_null());
        EXPECT_EQ((*report)["tls"]["protocol"], "TLSv1.3");
        EXPECT_EQ((*report)["tls"]["cipher"], kTls13Cipher);
        EXPECT_TRUE((*report)["tls"]["group"].is_string());
        for (const char* step : {"handshake", "write", "read", "total"}) {
            EXPECT_TRUE((*report)["durations_ms"][step].is_number_integer()) << step;
        }
    }
    EXPECT_EQ(belcade["program"], "belcade");
    EXPECT_EQ(ostrum["program"], "ostrum");
    EXPECT_EQ(belcade["tls"]["group"], ostrum["tls"]["group"]);
    // The client's own port is not known beforehand, so the ends are compared crosswise: what one
    // side calls local the other must call peer. Only the server's end, with its set port, is also
    // compared with fixed values.
    EXPECT_EQ(belcade["connection"]["local"], ostrum["connection"]["peer"]);
    EXPECT_EQ(belcade["connection"]["peer"], ostrum["connection"]["local"]);
    EXPECT_EQ(ostrum["connection"]["peer"],
              nlohmann::json({{"address", "127.0.0.1"}, {"family", "ipv4"}, {"port", 1111}}));
    EXPECT_TRUE(ostrum["server_name"].is_null());
    EXPECT_TRUE(belcade["durations_ms"]["accept"].is_number_integer());
    EXPECT_TRUE(ostrum["durations_ms"]["connect"].is_number_integer());
    // A key that is absent differs from one that is present and null, as server_name is above. The
    // report is const, and operator[] on a const object needs the key to exist, so absence is
    // tested with count.
    EXPECT_EQ(belcade.count("verification"), 0u);
    EXPECT_EQ(ostrum["verification"], nlohmann::json({{"result", "ok"}, {"code", 0}}));
    EXPECT_EQ(belcade["peer_certificates"], nlohmann::json::array()) << "belcade asks for no client certificate";
    EXPECT_EQ(ostrum["sent"]["bytes"], 12);
    EXPECT_EQ(belcade["received"], nlohmann::json({{"bytes", 12}, {"text", "Hello World!"}}));
    EXPECT_EQ(belcade["sent"]["bytes"], 11);
    EXPECT_EQ(ostrum["received"], nlohmann::json({{"bytes", 11}, {"text", "I hear you."}}));

    // The server's certificate as the openssl command reads the file it came from.
    ASSERT_EQ(ostrum["peer_certificates"].size(), 1u);
    const nlohmann::json& certificate = ostrum["peer_certificates"][0];
    EXPECT_EQ(certificate["subject"], kTestServerName);
    EXPECT_EQ(certificate["issuer"], kTestCaName);
    const std::string pem = (layout.certs() / "server.pem").string();
    // The openssl command prints the serial as one line, "serial=" then the digits and a newline,
    // so the reported value is wrapped in the same way before the two are compared.
    EXPECT_EQ("serial=" + certificate["serial"].get<std::string>() + "\n",
              openssl({"x509", "-in", pem, "-noout", "-serial"}, layout.root()));
    EXPECT_EQ(certificate["key"], nlohmann::json({{"type", "EC"}, {"bits", 256}}));
    EXPECT_EQ(certificate["signature_algorithm"], "ecdsa-with-SHA256");
    EXPECT_EQ(certificate["ip_addresses"], nlohmann::json::array({"127.0.0.1", "::1"}));
    EXPECT_TRUE(certificate["not_before"].is_string());
    EXPECT_GT(certificate["days_left"].get<int>(), 0);
}

// Over ::1 with both certificates and a server name: the connection's IPv6 ends, the client's certificate among
// belcade's peer certificates, and the name that ostrum sent.
TEST_F(Exchange, MutualRunOverIpv6TellsItsNewFactsAsJson) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    Child server(with_args(layout.belcade(), {"--address", "::1", "--require-client-cert", "--json"}));
    // No --ready is given in this run, so readiness is found through the listener, and the
    // server's output is read as a single report.
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client =
        run(with_args(layout.ostrum(), {"--address", "::1", "--client-cert", "--server-name", "localhost", "--json"}));
    const Outcome served = server.wait();
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(served.status, 0) << served.err;

    const nlohmann::json belcade = report_document(served.out);
    const nlohmann::json ostrum = report_document(client.out);
    ASSERT_TRUE(belcade.is_object()) << served.out;
    ASSERT_TRUE(ostrum.is_object()) << client.out;
    EXPECT_EQ(ostrum["connection"]["peer"], nlohmann::json({{"address", "::1"}, {"family", "ipv6"}, {"port", 1111}}));
    EXPECT_EQ(belcade["connection"]["peer"], ostrum["connection"]["local"]);
    EXPECT_EQ(belcade["connection"]["local"]["family"], "ipv6");
    EXPECT_EQ(ostrum["server_name"], "localhost");
    // client.pem's chain, leaf first, as ostrum presents it.
    ASSERT_FALSE(belcade["peer_certificates"].empty()) << belcade.dump();
    EXPECT_EQ(belcade["peer_certificates"][0]["subject"], kTestClientName);
    EXPECT_EQ(belcade["peer_certificates"][0]["issuer"], kTestCaName);
    EXPECT_EQ(belcade.count("server_name"), 0u);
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

// One row of the key exchange test: the OpenSSL configuration text the server runs with, and the
// group and retry flag that both reports must then show.
struct GroupCase {
    const char* name;
    const char* server_configuration;
    Spelling group;  // as the library names it
    bool hello_retry;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const GroupCase& row, std::ostream* os) { *os << row.name; }

class KeyExchange : public PortTest<testing::TestWithParam<GroupCase>> {};

// Both programs name the group the handshake used, and whether the server asked for a retry of the client's hello.
TEST_P(KeyExchange, BothProgramsNameTheGroup) {
    const GroupCase& row = GetParam();
    layout.install_default_credentials();
    Child server(configured(with_args(layout.belcade(), {"--json", "--ready"}), layout, row.server_configuration));
    ASSERT_EQ(wait_for_first_line(server), "{\"listening\":{\"port\":1111}}");
    const Outcome client = run(configured(with_args(layout.ostrum(), {"--json"}), layout, ""));
    const Outcome served = server.wait();
    ASSERT_EQ(client.status, 0) << client.err;
    ASSERT_EQ(served.status, 0) << served.err;

    const std::vector<nlohmann::json> served_documents = report_documents(served.out);
    ASSERT_EQ(served_documents.size(), 2u);
    const nlohmann::json expected = {{"protocol", "TLSv1.3"},
                                     {"cipher", kTls13Cipher},
                                     {"group", by_programs(row.group)},
                                     {"hello_retry", row.hello_retry}};
    // The whole tls object is compared, so a missing or an additional key fails as well as a wrong
    // value.
    EXPECT_EQ(served_documents[1]["tls"], expected);
    EXPECT_EQ(report_document(client.out)["tls"], expected);
}

// Each entry names the next section: openssl_conf leads to [conf], ssl_conf to [ssl], and
// system_default to [tls], whose settings OpenSSL applies to the contexts it creates. With P-256
// as the only group, a client whose first key share is for another group has to be asked for a
// second hello.
const char* const kServerTakingP256Alone =
    "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\nGroups = P-256\n";

INSTANTIATE_TEST_SUITE_P(
    Groups, KeyExchange,
    testing::Values(GroupCase{"library_default", "", {"x25519", "X25519MLKEM768"}, false},
                    GroupCase{"retry_for_the_servers_group", kServerTakingP256Alone, {"secp256r1", "secp256r1"}, true}),
    [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// The time the given seconds from now, as openssl ca takes it.
std::string utc_time_from_now(std::time_t seconds) {
    // A negative argument gives a time in the past, as the start date below needs.
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm parts{};
    gmtime_r(&when, &parts);
    // The pattern has 15 characters and sizeof counts its terminating null, so the buffer holds
    // 16, exactly what strftime needs for 14 digits and the Z.
    char text[sizeof "YYYYMMDDHHMMSSZ"];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    return text;
}

// A certificate that ends within the hour has no whole day left.
TEST_F(Exchange, CertificateAboutToExpireHasNoDayLeft) {
    const fs::path certs = layout.certs();
    // Kept in a variable because the report's date is compared with it at the end; a second call
    // could return a later time.
    const std::string end_date = utc_time_from_now(3600);
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // openssl reads it. Its relative paths resolve in the certs directory, where the commands run.
    std::ofstream(certs / "ca.cnf") << "[ca]\ndefault_ca = ending\n[ending]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                       "rand_serial = yes\nunique_subject = no\npolicy = any\n[any]\n"
                                       "commonName = supplied\n";
    // Opening the stream is enough to create the empty database file that openssl ca expects to
    // find.
    const std::ofstream empty_index(certs / "index.txt");
    std::ofstream(certs / "ending.ext") << "basicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1\n";
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ending.key",
             "-out", "ending.csr", "-subj", "/O=Belcade Test/CN=ending server"},
            certs);
    // The ca command accepts explicit start and end times. The policy lists commonName alone, and
    // fields outside the policy are dropped from the subject unless -preserveDN is given; without
    // it the O= part expected below would be lost. The start lies 86400 seconds, one day, in the
    // past, so the certificate is already valid.
    openssl({"ca",         "-batch",
             "-notext",    "-config",
             "ca.cnf",     "-preserveDN",
             "-md",        "sha256",
             "-cert",      (test_pki_dir() / "ca.pem").string(),
             "-keyfile",   (test_pki_dir() / "ca.key").string(),
             "-in",        "ending.csr",
             "-out",       "ending.crt",
             "-startdate", utc_time_from_now(-86400),
             "-enddate",   end_date,
             "-extfile",   "ending.ext"},
            certs);
    // Replaces the default credential with the new certificate followed by its key, in one file.
    // This has to happen before the server starts below.
    std::ofstream(certs / "server.pem", std::ios::trunc)
        << read_file(certs / "ending.crt") << read_file(certs / "ending.key");

    Child server(layout.belcade());
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome client = run(with_args(layout.ostrum(), {"--json"}));
    EXPECT_EQ(server.wait().status, 0);
    ASSERT_EQ(client.status, 0) << client.err;
    const nlohmann::json certificate = report_document(client.out)["peer_certificates"][0];
    EXPECT_EQ(certificate["subject"], "/O=Belcade Test/CN=ending server");
    // Turns the leading YYYYMMDD of the end time into YYYY-MM-DD by taking 4, 2 and 2 characters
    // at offsets 0, 4 and 6, and compares only the date part of not_after.
    EXPECT_EQ(certificate["not_after"].get<std::string>().substr(0, 10),
              end_date.substr(0, 4) + "-" + end_date.substr(4, 2) + "-" + end_date.substr(6, 2));
    // At most 3600 of a day's 86400 seconds remain, so the count of whole days is 0 although the
    // certificate still verifies.
    EXPECT_EQ(certificate["days_left"], 0);
}

}  // namespace
