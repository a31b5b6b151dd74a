#pragma once
// The fixed facts of the test PKI that belcade-certs writes: its files, its names, its keys and validity, and how each
// failing step ends.

#include "exchange.h"

#include <vector>

constexpr const char* kCaKeyFile = "ca.key";

// The names that ostrum's report prints of the server's certificate, and those of the CA and the client beside them.
constexpr const char* kPkiOrganization = "Belcade Test";
constexpr const char* kCaCommonName = "Belcade Test CA";
constexpr const char* kServerCommonName = "belcade test server";
constexpr const char* kClientCommonName = "ostrum test client";
// What the server's certificate names before any --ip or --dns: the exchange's address, its IPv6 loopback twin and
// the loopback's host name.
constexpr const char* kServerIpv6Address = "::1";
constexpr const char* kServerHostName = "localhost";

// What the server's certificate names besides those: the addresses and host names given on the command line.
struct ServerNames {
    std::vector<const char*> addresses;
    std::vector<const char*> hosts;
};

// The kind of every key of a PKI: P-256, or RSA of kRsaKeyBits.
enum class KeyKind { ec, rsa };
constexpr const char* kEcKeyCurve = "P-256";
constexpr unsigned kRsaKeyBits = 3072;
// A serial of 16 random octets with the top bit clear, so that the INTEGER is positive and needs no leading zero.
constexpr int kSerialOctets = 16;

// The leaf certificates' validity in days; the CA's lasts as long as the longest of kCaDays and theirs.
constexpr unsigned long kDefaultLeafDays = 825;
constexpr unsigned long kShortestLeafDays = 1;
constexpr unsigned long kLongestLeafDays = 36500;
constexpr unsigned long kCaDays = 3650;

// A key, certificate or encoding that the library could not make: its lines, or the call's name when it queued none.
constexpr int kExitPkiLibrary = 1;
// A file that is already there, without --force.
constexpr int kExitPkiFileExists = 2;
// The folder could not be made, or a file in it could not be written or put in place.
constexpr int kExitPkiFolder = 3;
