// Where the Windows programs read OpenSSL's configuration: only in the folder fixed under C:\Program Files, where only
// an administrator can put it, or where the user's own OPENSSL_CONF names it; never in \usr\local\ssl on the current
// drive, where a library with Unix defaults would look and any user could plant it. Each case plants a configuration
// that narrows TLS 1.3 to one cipher suite, runs the pair and reads the suite both report. The current drive is a
// drive letter of the case's own, mapped onto its run layout, so that its \usr\local\ssl can be planted.

#include "expected_exchange.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

using namespace support;

namespace {

constexpr const char* kPlantedCipher = "TLS_AES_128_GCM_SHA256";
const std::string kNarrowingConfiguration =
    "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = narrowed\n[narrowed]\n"
    "Ciphersuites = " +
    std::string(kPlantedCipher) + "\n";

enum class Planted { current_drive_unix_default, administrator_folder, user_environment };

struct ConfigurationCase {
    const char* name;
    Planted where;
    const char* cipher;
};

void PrintTo(const ConfigurationCase& row, std::ostream* os) { *os << row.name; }

class OpenSslConfiguration : public PortTest<testing::TestWithParam<ConfigurationCase>> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        layout.install_default_credentials();
        fs::create_directory_symlink(layout.root(), drive_link());
    }
    void TearDown() override {
        fs::remove(drive_link());
        fs::remove_all(administrator_folder().parent_path());
    }

    static fs::path prefix() { return std::getenv("WINEPREFIX"); }
    static fs::path drive_link() { return prefix() / "dosdevices" / "p:"; }
    // WINDOWS_OPENSSL_DIR is C:/Program Files/..., held in the prefix's drive_c.
    static fs::path administrator_folder() {
        return prefix() / "drive_c" / std::string(WINDOWS_OPENSSL_DIR).substr(std::string("C:/").size());
    }

    void plant(const fs::path& file) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << kNarrowingConfiguration;
    }
};

TEST_P(OpenSslConfiguration, ReadOnlyWhereAnAdministratorOrTheUserPutsIt) {
    const ConfigurationCase& row = GetParam();
    Command server = layout.belcade();
    Command client = layout.ostrum();
    switch (row.where) {
        case Planted::current_drive_unix_default:
            plant(layout.root() / "usr" / "local" / "ssl" / "openssl.cnf");
            break;
        case Planted::administrator_folder:
            plant(administrator_folder() / "openssl.cnf");
            break;
        case Planted::user_environment:
            // A path from the root of the current drive: found only when that drive is the case's own.
            plant(layout.root() / "user.cnf");
            server.env.emplace_back("OPENSSL_CONF=\\user.cnf");
            client.env.emplace_back("OPENSSL_CONF=\\user.cnf");
            break;
    }

    Child served_child(server);
    ASSERT_TRUE(wait_for_listener(served_child, kPort));
    const Outcome client_outcome = run(client);
    const Outcome served = served_child.wait();

    expect_exchange(client_outcome, served, row.cipher);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, OpenSslConfiguration,
    testing::Values(ConfigurationCase{"unix_default_folder_on_the_current_drive", Planted::current_drive_unix_default,
                                      kTls13Cipher},
                    ConfigurationCase{"administrators_folder", Planted::administrator_folder, kPlantedCipher},
                    ConfigurationCase{"users_own_openssl_conf", Planted::user_environment, kPlantedCipher}),
    [](const testing::TestParamInfo<ConfigurationCase>& info) { return std::string(info.param.name); });

}  // namespace
