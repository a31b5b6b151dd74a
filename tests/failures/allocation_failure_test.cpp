// Library calls that fail for want of memory: each run fails the first allocation inside one named call (the preloaded
// fixture tests/fixtures/fail_allocation.c) and ends with that call's status and the library's own reason, not with a
// later step's; where the library queued no reason, with the line that names the call.

#include "documented.h"
#include "expected_exchange.h"
#include "failure_patterns.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <ostream>
#include <string>

using namespace support;

namespace {

struct AllocationCase {
    const char* name;
    Program program;   // the program under test, run with the fixture
    const char* call;  // the call whose first allocation fails
    std::vector<std::string> args;
    bool peer;  // whether the other program runs beside it, as usual
    std::string out;
    std::string err;  // pattern for the whole of standard error
    int status;
};

void PrintTo(const AllocationCase& row, std::ostream* os) { *os << row.name; }

// The library's words for an allocation that failed.
std::string malloc_failure() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_MALLOC_FAILURE));
}

class AllocationFailure : public PortTest<testing::TestWithParam<AllocationCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
    }
};

// The peer's end depends on how far its handshake got when the tested program went, so only that it failed is pinned.
TEST_P(AllocationFailure, EndsWithTheStatusOfItsCall) {
    const AllocationCase& row = GetParam();
    // From 3.2 on the library queues an error for every allocation that fails, and its error queue needs the start-up
    // that is failing: the start-up waits on itself for ever, whatever the program does.
    if (std::string(row.call) == "OPENSSL_init_ssl" && OpenSSL_version_num() >= 0x30200000L) {
        GTEST_SKIP() << "this library's start-up hangs when its first allocation fails";
    }
    const Command tested = preloaded(with_args(command_of(layout, row.program), row.args), FAIL_ALLOCATION_LIBRARY,
                                     {std::string("FAIL_ALLOCATION_IN=") + row.call});

    Outcome outcome, peer;
    if (!row.peer) {
        outcome = run(tested, kRunLimit);
    } else {
        ASSERT_NO_FATAL_FAILURE(run_with_pair_peer(tested, row.program, layout, kRunLimit, outcome, peer));
    }
    ASSERT_FALSE(outcome.timed_out) << "still running after the run limit";
    EXPECT_TRUE(whole_match(outcome.out, row.out)) << outcome.out;
    EXPECT_TRUE(whole_match(outcome.err, row.err)) << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_FALSE(fs::exists(layout.root() / "pki" / "ca.pem"));
    if (row.peer) {
        EXPECT_FALSE(peer.timed_out);
        EXPECT_EQ(peer.status, kStatusTls) << peer.err;
    }
}

const std::string kMallocFailure = library_errors(malloc_failure());
// The library's start-up fails before it has an error queue to say why.
const std::string kStartFailed = literal(kLibraryNotStartedLine);

// Before 3.2 the library queues no error for some allocations that fail, and the program names the call instead.
std::string silent_before_3_2(const std::string& call) {
    return OpenSSL_version_num() >= 0x30200000L ? kMallocFailure
                                                : literal(call + ": failed, and the TLS library gave no reason\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AllocationFailure,
    testing::Values(
        AllocationCase{"belcade_library_start",
                       Program::belcade,
                       "OPENSSL_init_ssl",
                       {},
                       false,
                       "",
                       kStartFailed,
                       kStatusServerContext},
        AllocationCase{"ostrum_library_start",
                       Program::ostrum,
                       "OPENSSL_init_ssl",
                       {},
                       false,
                       "",
                       kStartFailed,
                       kStatusClientContext},
        // The comparison fails, and the library then also queues its verdict of a mismatch: its lines, not
        // the mismatch line alone, which would say that the key is another's.
        AllocationCase{"belcade_key_check",
                       Program::belcade,
                       "SSL_CTX_check_private_key",
                       {},
                       false,
                       "",
                       kMallocFailure,
                       kStatusKeyMismatch},
        AllocationCase{
            "ostrum_context", Program::ostrum, "SSL_CTX_new", {}, false, "", kMallocFailure, kStatusClientContext},
        AllocationCase{"belcade_certificate_chain",
                       Program::belcade,
                       "SSL_CTX_use_certificate_chain_file",
                       {},
                       false,
                       "",
                       kMallocFailure,
                       kStatusCertificate},
        AllocationCase{"ostrum_trust_anchor",
                       Program::ostrum,
                       "SSL_CTX_load_verify_locations",
                       {},
                       false,
                       "",
                       kMallocFailure,
                       kStatusTrustAnchor},
        AllocationCase{"ostrum_certificate_address",
                       Program::ostrum,
                       "X509_VERIFY_PARAM_set1_ip_asc",
                       {},
                       false,
                       "",
                       silent_before_3_2("X509_VERIFY_PARAM_set1_ip_asc"),
                       kStatusClientContext},
        AllocationCase{"belcade_session",
                       Program::belcade,
                       "SSL_new",
                       {},
                       true,
                       kAnyConnectionLine,
                       kMallocFailure,
                       kStatusSession},
        AllocationCase{"ostrum_session", Program::ostrum, "SSL_new", {}, true, "", kMallocFailure, kStatusSession},
        AllocationCase{"belcade_session_socket",
                       Program::belcade,
                       "SSL_set_fd",
                       {},
                       true,
                       kAnyConnectionLine,
                       kMallocFailure,
                       kStatusSession},
        // belcade-certs writes no file.
        AllocationCase{"certs_library_start",
                       Program::belcade_certs,
                       "OPENSSL_init_ssl",
                       {"pki"},
                       false,
                       "",
                       kStartFailed,
                       kStatusPkiLibrary},
        AllocationCase{"certs_extension",
                       Program::belcade_certs,
                       "X509_add_ext",
                       {"pki"},
                       false,
                       "",
                       kMallocFailure,
                       kStatusPkiLibrary},
        AllocationCase{"certs_signature",
                       Program::belcade_certs,
                       "X509_sign",
                       {"pki"},
                       false,
                       "",
                       kMallocFailure,
                       kStatusPkiLibrary},
        AllocationCase{"certs_encoding",
                       Program::belcade_certs,
                       "PEM_write_bio_X509",
                       {"pki"},
                       false,
                       "",
                       kMallocFailure,
                       kStatusPkiLibrary},
        AllocationCase{
            "ostrum_session_socket", Program::ostrum, "SSL_set_fd", {}, true, "", kMallocFailure, kStatusSession}),
    [](const testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

}  // namespace
