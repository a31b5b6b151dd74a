#pragma once
// The programs' interface as their man pages and the README write it: the exit statuses and the fixed texts that the
// tests expect, as literals. Nothing here is taken from the programs' code, so that a status or a text changed there
// fails the tests that expect the documented one; documentation_test holds the statuses to the pages.

namespace support {

// The exit statuses, each named for a step or a failure that ends with it.
inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusSocket = 1;
inline constexpr int kStatusSession = 1;
inline constexpr int kStatusClientContext = 1;  // ostrum's: the library's start-up and the address to verify
inline constexpr int kStatusTls = 2;
inline constexpr int kStatusServerContext = 2;  // belcade's: the library's start-up and the context
inline constexpr int kStatusCertificate = 3;
inline constexpr int kStatusTrustAnchor = 3;
inline constexpr int kStatusPrivateKey = 4;
inline constexpr int kStatusKeyMismatch = 5;
inline constexpr int kStatusUsage = 64;
inline constexpr int kStatusSocketLayer = 69;
inline constexpr int kStatusReportUnwritten = 74;

// A status as a program's EXIT STATUS section and the README's table list it, with words that its entry says in both.
struct ListedStatus {
    int status;
    const char* words;
};

inline constexpr ListedStatus kBelcadeStatuses[] = {
    {kStatusSuccess, "exchange"},
    {kStatusSocket, "socket call"},
    {kStatusTls, "TLS library"},
    {kStatusCertificate, "no certificate could be loaded"},
    {kStatusPrivateKey, "private key"},
    {kStatusKeyMismatch, "does not match the certificate"},
    {kStatusUsage, "usage"},
    {kStatusSocketLayer, "Windows Sockets"},
    {kStatusReportUnwritten, "could not be written"},
};

// Besides these, ostrum's socket-creation failure ends with the socket layer's error code, which is no fixed status.
inline constexpr ListedStatus kOstrumStatuses[] = {
    {kStatusSuccess, "exchange"},
    {kStatusClientContext, "connect"},
    {kStatusTls, "random generator"},
    {kStatusTrustAnchor, "trust anchor"},
    {kStatusUsage, "usage"},
    {kStatusSocketLayer, "Windows Sockets"},
    {kStatusReportUnwritten, "could not be written"},
};

// What ostrum sends, what belcade answers, and the line that ends ostrum's report.
inline constexpr const char* kMessage = "Hello World!";
inline constexpr const char* kReply = "I hear you.";
inline constexpr const char* kLastLine = "Hello World!\n";

// The headings of the peer certificate's report: ostrum's, and belcade's for a client that sent none.
inline constexpr const char* kServerHeading = "Server certificate:\n";
inline constexpr const char* kWithoutClientCertificate = "Client does not have certificate.\n";

// The lines of belcade's key check and of a library that could not start without queuing an error.
inline constexpr const char* kKeyMismatchLine = "Private key does not match the certificate public key\n";
inline constexpr const char* kLibraryNotStartedLine = "OPENSSL_init_ssl: the TLS library could not start\n";

}  // namespace support
