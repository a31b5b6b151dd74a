#pragma once
// The fixed facts of the one exchange: where it happens, what is said, and how each failing step ends.

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kPort = 1111;
// Where ostrum connects and belcade listens unless --address names another address, as text: INADDR_LOOPBACK and
// INADDR_ANY.
constexpr const char* kServerAddress = "127.0.0.1";
constexpr const char* kEveryIpv4Address = "0.0.0.0";
constexpr int kListenBacklog = 5;

// The credentials' folder, resolved from the working directory unless --certs names another, and their file names.
#ifdef _WIN32
#define EXCHANGE_CERTS_DIR "..\\certs"
#define EXCHANGE_PATH_SEPARATOR "\\"
#else
#define EXCHANGE_CERTS_DIR "../certs"
#define EXCHANGE_PATH_SEPARATOR "/"
#endif
#define EXCHANGE_SERVER_CREDENTIAL_FILE "server.pem"
#define EXCHANGE_TRUST_ANCHOR_FILE "ca.pem"
#define EXCHANGE_CLIENT_CREDENTIAL_FILE "client.pem"
constexpr const char* kCertsDir = EXCHANGE_CERTS_DIR;
constexpr char kPathSeparator = EXCHANGE_PATH_SEPARATOR[0];
// What ends a folder's name: Windows takes either slash.
#ifdef _WIN32
constexpr const char* kPathSeparators = "\\/";
#else
constexpr const char* kPathSeparators = "/";
#endif
constexpr const char* kServerCredentialFile = EXCHANGE_SERVER_CREDENTIAL_FILE;
constexpr const char* kTrustAnchorFile = EXCHANGE_TRUST_ANCHOR_FILE;
constexpr const char* kClientCredentialFile = EXCHANGE_CLIENT_CREDENTIAL_FILE;
constexpr const char* kServerCredentialPath =
    EXCHANGE_CERTS_DIR EXCHANGE_PATH_SEPARATOR EXCHANGE_SERVER_CREDENTIAL_FILE;
constexpr const char* kTrustAnchorPath = EXCHANGE_CERTS_DIR EXCHANGE_PATH_SEPARATOR EXCHANGE_TRUST_ANCHOR_FILE;
#undef EXCHANGE_CERTS_DIR
#undef EXCHANGE_PATH_SEPARATOR
#undef EXCHANGE_SERVER_CREDENTIAL_FILE
#undef EXCHANGE_TRUST_ANCHOR_FILE
#undef EXCHANGE_CLIENT_CREDENTIAL_FILE

// The room for a credential path under a folder given with --certs; a longer one is refused as a bad argument.
constexpr std::size_t kCredentialPathSize = 4096;

// The limits of the options' values.
constexpr unsigned long kLowestPort = 1;
// belcade's --port 0: a free port that the system picks, told by the ready line.
constexpr unsigned long kSystemPickedPort = 0;
constexpr unsigned long kHighestPort = 65535;
constexpr unsigned long kShortestTimeLimit = 1;
constexpr unsigned long kLongestTimeLimit = 86400;

// One read takes one byte less than the buffer holds, so that a terminating zero always fits after the bytes received;
// the 4095 bytes it takes of a longer message are also what "Got <count> chars" shows of it.
constexpr std::size_t kReceiveBufferSize = 4096;
constexpr int kReadLimit = static_cast<int>(kReceiveBufferSize) - 1;

constexpr const char* kClientMessage = "Hello World!";
constexpr const char* kServerReply = "I hear you.";
constexpr const char* kClientCertificateHeading = "Client certificate:\n";
constexpr const char* kNoClientCertificateLine = "Client does not have certificate.\n";
constexpr const char* kServerCertificateHeading = "Server certificate:\n";
constexpr const char* kClosingLine = "Hello World!\n";
constexpr const char* kKeyMismatchReport = "Private key does not match the certificate public key\n";
// The reasons on the first line of a failed step of ostrum's client credential, after the file's path.
constexpr const char* kNoClientCertificateReason = "no certificate could be loaded";
constexpr const char* kNoClientKeyReason = "no private key could be loaded";
constexpr const char* kClientKeyMismatchReason = "the private key does not match the certificate public key";
constexpr const char* kLibraryStartFailedReport = "OPENSSL_init_ssl: the TLS library could not start\n";
// A library call that failed with no error queued: the call's name.
constexpr const char* kSilentLibraryFailureReport = "%s: failed, and the TLS library gave no reason\n";

// Version 2.2 of the socket layer: major version in the low byte, minor in the high byte.
constexpr std::uint16_t kSocketLayerVersion = 0x0202;

constexpr int kExitPresence = 1;
constexpr int kExitSocket = 1;
constexpr int kExitSession = 1;
// ostrum's context step: the library's start-up and the address that the server's certificate must name.
constexpr int kExitClientContext = 1;
constexpr int kExitTls = 2;
constexpr int kExitServerContext = 2;
constexpr int kExitSeed = 2;
constexpr int kExitCertificate = 3;
constexpr int kExitTrustAnchor = 3;
constexpr int kExitPrivateKey = 4;
constexpr int kExitKeyMismatch = 5;
// ostrum's client credential (--client-cert): no certificate, no key, a key that is not the certificate's. No other
// step's status, and no error number that socket creation fails with on Linux or on Windows, even as the low byte of a
// Windows Sockets code that Wine hands on.
constexpr int kExitClientCertificate = 6;
constexpr int kExitClientKey = 7;
constexpr int kExitClientKeyMismatch = 8;
// An argument other than a request for the usage or the version (sysexits' EX_USAGE), apart from every step's status.
constexpr int kExitUsage = 64;
// A socket layer that cannot be had at version 2.2 (sysexits' EX_UNAVAILABLE): apart from every step's status, and on
// Windows from every code that socket creation can fail with, even as the low byte that Wine hands on.
constexpr int kExitSocketLayer = 69;
// On Windows, a search order for libraries loaded at run time that cannot be narrowed to the system folder: like the
// socket layer, a facility of the system that the programs do not run without.
constexpr int kExitLibrarySearch = 69;
// A report that could not be written (sysexits' EX_IOERR): apart from every step's status and from every code that
// socket creation can fail with, so that a script never takes a lost report for a run that went well.
constexpr int kExitReportUnwritten = 74;

// belcade's --ready line, once its listener is up: the port in decimal.
constexpr const char* kReadyLine = "Listening on port %u\n";

// A step that waits on the peer past the time limit: the call's name and the limit in seconds.
constexpr const char* kTimedOutReport = "%s: timed out after %u s\n";
