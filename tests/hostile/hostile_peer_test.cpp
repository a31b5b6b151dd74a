// Peers that misbehave, scripted by tests/hostile/scripted_peer: each program must end with the lines it owes up to
// the failing step, a report on standard error, the status of that step, and no hang once its peer has gone. What the
// peer saw of the program (alerts, answer, how the connection ended) is part of each case.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"
#include "library_wording.h"
#include "report_document.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <ostream>
#include <regex>

using namespace support;

namespace {

struct PeerCase {
    const char* name;
    const char* script;  // what the peer does: a script of scripted_peer
    int status;
    std::string out;            // the program's standard output, exactly
    std::string err;            // a pattern the whole of its standard error must match
    std::string peer_saw;       // the peer's own report, exactly
    fs::path credential{};      // what the peer presents as a server, when not the build's server.pem
    std::vector<int> closed{};  // the program's standard descriptors closed at its start
    RunsOn runs{};
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<PeerCase>& info) { return info.param.name; }

// One line of the library's error queue with the given reason.
std::string library_error(const std::string& reason) { return error_lines("SSL routines:*:" + reason); }

const std::string kNothing;

// belcade's lines, the peer's port shown as kPortShown.
const std::string kSecured = kConnectionShown + served_secured(kTls13Cipher);
const std::string kSecuredOverTls12 = kConnectionShown + served_secured(kTls12Cipher);
const std::string kReplied = kPeerSawReply;

// ostrum's lines.
const std::string kServerReported = ostrum_reported(kTls13Cipher);
const std::string kMessageRead = "handshake: done\nmessage: 12 bytes 'Hello World!'\n";
const std::string kClosedCleanly = kMessageRead + "alert: close notify\nend: close alert\n";

// A session peer's report of the alert it received and of its own library's reason for ending on it.
std::string alerted(int alert) {
    return "alert: " + received_alert_name(alert) + "\nend: " + received_alert_reason(alert) + "\n";
}

std::string got(const std::string& text) { return "Got " + std::to_string(text.size()) + " chars:'" + text + "'\n"; }

Command with_closed(Command command, const std::vector<int>& closed) {
    for (const int descriptor : closed) command.descriptors.emplace_back(descriptor, kClosed);
    return command;
}

// What the peer sent, as the programs show it: each control byte as \xNN, every other byte as it came.
const std::string kForgedReportLine = "hi\\x0aGot 12 chars:'Hello World!'\\x1b[2J";
std::string every_byte_shown() {
    std::string shown =
        "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f"
        "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f";
    for (int byte = 0x20; byte < 0x7f; ++byte) shown += static_cast<char>(byte);
    shown += "\\x7f";
    for (int byte = 0x80; byte < 0x100; ++byte) shown += static_cast<char>(byte);
    return shown;
}
std::string got_shown(int count, const std::string& shown) {
    return "Got " + std::to_string(count) + " chars:'" + shown + "'\n";
}

void expect_ending(const Outcome& outcome, const PeerCase& c, const std::string& out) {
    EXPECT_FALSE(outcome.timed_out) << "still running after its peer had gone";
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(c.err))) << "standard error: " << outcome.err;
    const bool error_closed = std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end();
    if (c.status != 0 && !error_closed) {
        EXPECT_NE(outcome.err, "") << "a failure without a report";
    }
}

void expect_peer(const Outcome& peer, const PeerCase& c) {
    EXPECT_FALSE(peer.timed_out);
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(peer.out, c.peer_saw);
}

class HostilePeer : public PortTest<testing::TestWithParam<PeerCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

class HostileClient : public HostilePeer {};
class HostileServer : public HostilePeer {};

TEST_P(HostileClient, BelcadeEndsWithItsReport) {
    const PeerCase& c = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(c.runs);
    Child server(with_closed(layout.belcade(), c.closed));
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome peer = run(scripted_peer({"client", c.script}), kHang);
    const Outcome served = server.wait(kHang);

    expect_ending(served, c, port_shown_as(served.out, kPortShown));
    expect_peer(peer, c);
}

const std::string kLongMessage = std::string(4095, 'a');

// Measured under Wine 8: a reset that comes while belcade's read already waits ends that read as an end of stream, and
// the alert's write then meets the reset, in about two runs of three; one that comes before the read is a reset.
const RunsOn kResetWhileReading = linux_only(
    "under Wine a reset that arrives while the read waits is read as an end of stream, so which of the two reports "
    "belcade gives there is a race");

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileClient,
    testing::Values(
        PeerCase{"close_at_once", "close-at-once", 2, kConnectionShown, programs_errors(kEndOfStreamErrors), ""},
        // belcade reads the record header alone and leaves the rest unread, so its close is a reset; its end of stream
        // comes first.
        PeerCase{"garbage", "garbage", 2, kConnectionShown, library_error("wrong version number"),
                 "end: end of stream\n"},
        PeerCase{"http_request", "http-request", 2, kConnectionShown, library_error("http request"),
                 "end: end of stream\n"},
        PeerCase{"truncated_record_header_then_end_of_stream", "truncated-record-header", 2, kConnectionShown,
                 programs_errors(kEndOfStreamErrors), "alert: decode error\nend: end of stream\n"},
        // Up to 16 KiB + 320 the library waits for the whole record before it refuses the length; past that the header
        // alone is refused.
        PeerCase{"record_of_16641_bytes", "record-of-16641-bytes", 2, kConnectionShown,
                 programs_errors(kRecordTooLongErrors), "alert: record overflow\nend: end of stream\n"},
        // Here and in the last three cases the peer has sent more than belcade reads when it fails, so belcade's close
        // is a reset, which must not overtake the alert that says why.
        PeerCase{"record_of_16641_bytes_then_more", "record-of-16641-bytes-then-more", 2, kConnectionShown,
                 programs_errors(kRecordTooLongErrors), "alert: record overflow\nend: end of stream\n"},
        PeerCase{"record_header_claiming_65535_bytes", "record-header-claiming-65535-bytes", 2, kConnectionShown,
                 programs_errors(kRecordHeaderTooLongErrors), "alert: record overflow\nend: end of stream\n"},
        PeerCase{"ssl2_client_hello", "ssl2-client-hello", 2, kConnectionShown, programs_errors(kSsl2ClientHelloErrors),
                 by_programs(kSsl2ClientHelloAlertSeen) + "end: end of stream\n"},
        PeerCase{"tls10_only_hello", "tls10-only-hello", 2, kConnectionShown, programs_errors(kTls10OnlyHelloErrors),
                 "alert: " + by_programs(kTls10OnlyHelloAlert) + "\nhandshake: failed\n"},
        PeerCase{"handshake_then_end_of_stream", "handshake-then-end-of-stream", 2, kSecured,
                 programs_errors(kEndOfStreamErrors), "handshake: done\n"},
        PeerCase{"tls12_handshake_then_reset",
                 "tls12-handshake-then-reset",
                 2,
                 kSecuredOverTls12,
                 socket_report("SSL_read", kConnectionReset),
                 "handshake: done\n",
                 {},
                 {},
                 kResetWhileReading},
        PeerCase{"handshake_then_close_alert", "handshake-then-close-alert", 0, kSecured + got(""), kNothing, kReplied},
        // TLS 1.2 forbids answering a close alert (RFC 5246 7.2.1); TLS 1.3 lets the answer through (RFC 8446 6.1).
        PeerCase{"tls12_handshake_then_close_alert", "tls12-handshake-then-close-alert", 0, kSecuredOverTls12 + got(""),
                 kNothing, "handshake: done\nend: end of stream without close alert\n"},
        PeerCase{"handshake_then_close_alert_and_close", "handshake-then-close-alert-and-close", 0, kSecured + got(""),
                 kNothing, "handshake: done\n"},
        // A TLS 1.3 client that has closed its sending side right after its message, the alert already in belcade's
        // receive queue when it reads: belcade answers, leaves the alert unread, and the answer arrives before its
        // end, whatever the timing.
        PeerCase{"message_and_close_alert_at_once", "message-and-close-alert-at-once", 0, kSecured + got(kMessage),
                 kNothing, kReplied},
        // belcade takes one connection, and its ticket key ends with it: a ticket could never be used.
        PeerCase{"no_session_tickets", "message-then-reply-counting-tickets", 0, kSecured + got(kMessage), kNothing,
                 kReplied + "session tickets: 0\n"},
        PeerCase{"tls12_no_session_ticket", "tls12-message-then-reply-counting-tickets", 0,
                 kSecuredOverTls12 + got(kMessage), kNothing, kReplied + "session tickets: 0\n"},
        PeerCase{"message_with_zero_byte", "message-with-zero-byte", 0, kSecured + "Got 12 chars:'Hello\\x00World!'\n",
                 kNothing, kReplied},
        PeerCase{"message_forging_a_report_line", "forged-report-line", 0, kSecured + got_shown(34, kForgedReportLine),
                 kNothing, kReplied},
        PeerCase{"message_of_every_byte", "every-byte", 0, kSecured + got_shown(256, every_byte_shown()), kNothing,
                 kReplied},
        // With its standard streams closed at start, belcade's error line must reach no one: not the peer's socket.
        PeerCase{"http_request_with_standard_streams_closed",
                 "http-request",
                 2,
                 kNothing,
                 kNothing,
                 "end: end of stream\n",
                 {},
                 {0, 1, 2},
                 kSeveralStreamsClosed},
        PeerCase{"message_of_5000_bytes", "message-of-5000-bytes", 0, kSecured + got(kLongMessage), kNothing, kReplied},
        // The second record stays unread in the socket, so belcade's close is a reset: the reply must get out first.
        PeerCase{"message_of_5000_bytes_in_two_records", "message-of-5000-bytes-in-two-records", 0,
                 kSecured + got(kLongMessage), kNothing, kReplied},
        PeerCase{"handshake_then_record_of_16641_bytes_then_message",
                 "handshake-then-record-of-16641-bytes-then-message", 2, kSecured,
                 programs_errors(kEncryptedRecordTooLongErrors), "handshake: done\n" + alerted(SSL_AD_RECORD_OVERFLOW)},
        PeerCase{"ccs_after_finished", "ccs-after-finished", 2, kSecured, programs_errors(kBadRecordTypeErrors),
                 "handshake: done\n" + alerted(SSL_AD_UNEXPECTED_MESSAGE)},
        PeerCase{"key_update_of_invalid_type", "key-update-of-invalid-type", 2, kSecured,
                 library_error("bad key update"), "handshake: done\n" + alerted(SSL_AD_ILLEGAL_PARAMETER)}),
    case_name);

TEST_P(HostileServer, OstrumEndsWithItsReport) {
    const PeerCase& c = GetParam();
    SKIP_UNLESS_IT_RUNS_HERE(c.runs);
    const fs::path credential = c.credential.empty() ? test_pki_dir() / "server.pem" : c.credential;
    Child peer(scripted_peer({"server", c.script, credential.string()}));
    ASSERT_TRUE(wait_for_listener(peer, kPort));
    const Outcome client = run(with_closed(layout.ostrum(), c.closed), kHang);
    const Outcome peer_outcome = peer.wait(kHang);

    expect_ending(client, c, client.out);
    expect_peer(peer_outcome, c);
}

const std::string kLongAnswer = std::string(4095, 'x');
const RunsOn kResetAfterSending = linux_only(
    "the peer resets the connection right after sending, and Windows drops received data still unread when "
    "a reset arrives, so whether ostrum reads the data or sees the reset is a race there");

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileServer,
    testing::Values(
        PeerCase{"garbage", "garbage", 2, "", library_error("wrong version number"), "end: end of stream\n"},
        // Here and in the next case ostrum leaves input unread when it fails, so its end is a reset, which must not
        // overtake its alert.
        PeerCase{"record_of_16641_bytes_then_more", "record-of-16641-bytes-then-more", 2, "",
                 programs_errors(kRecordTooLongErrors), "alert: record overflow\nend: end of stream\n"},
        // The over-long record can come before ostrum's message has been acknowledged, when the alert would wait for
        // that acknowledgement and a bare close would drop it.
        PeerCase{"handshake_then_record_of_16641_bytes_then_answer", "handshake-then-record-of-16641-bytes-then-answer",
                 2, kServerReported, programs_errors(kEncryptedRecordTooLongErrors),
                 kMessageRead + alerted(SSL_AD_RECORD_OVERFLOW)},
        // Whether the client hello arrives before or after the close decides between the two.
        PeerCase{"close_at_once", "close-at-once", 2, "",
                 programs_errors(kEndOfStreamErrors) + "|" + socket_report("SSL_connect", kConnectionReset), ""},
        PeerCase{"handshake_then_reset",
                 "handshake-then-reset",
                 2,
                 kServerReported,
                 socket_report("SSL_read", kConnectionReset),
                 "handshake: done\n",
                 {},
                 {},
                 kResetAfterSending},
        PeerCase{"handshake_then_end_of_stream", "handshake-then-end-of-stream", 2, kServerReported,
                 programs_errors(kEndOfStreamErrors), kMessageRead + alerted(SSL_AD_DECODE_ERROR)},
        PeerCase{"read_then_end_of_stream", "read-then-end-of-stream", 2, kServerReported,
                 programs_errors(kEndOfStreamErrors), kMessageRead},
        PeerCase{"read_then_close_alert", "read-then-close-alert", 0, kServerReported + got("") + kLastLine, kNothing,
                 kClosedCleanly},
        PeerCase{"answer_with_zero_byte", "answer-with-zero-byte", 0,
                 kServerReported + "Got 11 chars:'I hear\\x00you.'\n" + kLastLine, kNothing, kClosedCleanly},
        PeerCase{"answer_forging_a_report_line", "answer-forged-report-line", 0,
                 kServerReported + got_shown(34, kForgedReportLine) + kLastLine, kNothing, kClosedCleanly},
        PeerCase{"answer_of_every_byte", "answer-every-byte", 0,
                 kServerReported + got_shown(256, every_byte_shown()) + kLastLine, kNothing, kClosedCleanly},
        // With standard error closed at start, ostrum's error lines must not go out on its socket.
        PeerCase{"garbage_with_standard_error_closed", "garbage", 2, "", kNothing, "end: end of stream\n", {}, {2}},
        PeerCase{"answer_of_6000_bytes", "answer-of-6000-bytes", 0, kServerReported + got(kLongAnswer) + kLastLine,
                 kNothing, kClosedCleanly},
        PeerCase{"answer_then_reset",
                 "answer-then-reset",
                 0,
                 kServerReported + got(kReply) + kLastLine,
                 kNothing,
                 kMessageRead,
                 {},
                 {},
                 kResetAfterSending},
        PeerCase{"expired_certificate", "read-then-end-of-stream", 2, "", library_error("certificate verify failed"),
                 "alert: certificate expired\nhandshake: failed\n", variant_pki_dir() / "expired.pem"}),
    case_name);

// Under --json a message and an answer that hold every byte value, 0 to 255 in order, come back from received.text
// exactly, byte for byte.
class EveryByte : public HostilePeer {
protected:
    static void expect_every_byte(const Outcome& outcome) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const nlohmann::json report = report_document(outcome.out);
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["received"]["bytes"], 256);
        EXPECT_EQ(bytes_of_text(report["received"]["text"].get<std::string>()), every_byte());
    }
};

TEST_F(EveryByte, OfAMessageRecoveredFromBelcadesDocument) {
    Child server(with_args(layout.belcade(), {"--json"}));
    ASSERT_TRUE(wait_for_listener(server, kPort));
    const Outcome peer = run(scripted_peer({"client", "every-byte"}), kHang);
    expect_every_byte(server.wait(kHang));
    EXPECT_EQ(peer.out, kReplied);
}

TEST_F(EveryByte, OfAnAnswerRecoveredFromOstrumsDocument) {
    Child peer(scripted_peer({"server", "answer-every-byte", (test_pki_dir() / "server.pem").string()}));
    ASSERT_TRUE(wait_for_listener(peer, kPort));
    expect_every_byte(run(with_args(layout.ostrum(), {"--json"}), kHang));
    EXPECT_EQ(peer.wait(kHang).out, kClosedCleanly);
}

}  // namespace
