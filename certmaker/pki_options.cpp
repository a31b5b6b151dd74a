/*
 * Turns the command line into a PkiOptions, or ends the process. A lone help or version request is
 * answered first; otherwise the arguments are walked from left to right, each tried as the folder,
 * then as a flag, then as an option with its value. The two take functions share the options being
 * filled and a record of what was given, which turns down repeats. Whatever none of them takes
 * ends the process with the usage, so the options returned have a folder and only accepted values.
 */
#include "pki_options.h"

#include "exchange.h"
#include "report.h"
#include "version.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void print_usage(std::FILE* stream) {
    // The values after the text fill its placeholders in order, so moving a line that holds one
    // means moving its value too.
    std::fprintf(stream,
                 "usage: belcade-certs [--key ec|rsa] [--days N] [--ip ADDR]... [--dns NAME]...\n"
                 "                     [--keep-ca-key] [--force] DIR\n"
                 "       belcade-certs -h | --help | -V | --version\n"
                 "Writes a test PKI into the folder DIR, made if missing, and prints each file's\n"
                 "path: %s, the CA's certificate; %s, a certificate for %s,\n"
                 "%s and %s, then its key; %s, a client certificate, then its key.\n"
                 "  --key ec|rsa   P-256 keys (ec, the default) or RSA %u keys (rsa)\n"
                 "  --days N       the server's and client's certificates last N days (%lu to %lu)\n"
                 "                 in place of %lu; the CA's as long, and at least %lu\n"
                 "  --ip ADDR      name the IPv4 or IPv6 address ADDR in the server's certificate too\n"
                 "  --dns NAME     name the host NAME in the server's certificate too\n"
                 "  --keep-ca-key  also write the CA's key, %s, to sign more certificates with\n"
                 "  --force        replace the files already there\n"
                 "  -h, --help     print this text and exit\n"
                 "  -V, --version  print the version of belcade-certs and of OpenSSL and exit\n"
                 "The exit statuses are listed in belcade-certs(1) and in the README.\n",
                 kTrustAnchorFile, kServerCredentialFile, kServerAddress, kServerIpv6Address, kServerHostName,
                 kClientCredentialFile, kRsaKeyBits, kShortestLeafDays, kLongestLeafDays, kDefaultLeafDays, kCaDays,
                 kCaKeyFile);
}

void print_version() {
    // The first OpenSSL text is fixed by the headers at build time, the second is asked of the
    // library loaded now; the two can differ.
    std::printf("belcade-certs %s\nbuilt with %s\nrunning with %s\n", kVersion, OPENSSL_VERSION_TEXT,
                OpenSSL_version(OPENSSL_VERSION));
}

bool is_option(const char* argument, const char* short_form, const char* long_form) {
    return std::strcmp(argument, short_form) == 0 || std::strcmp(argument, long_form) == 0;
}

[[noreturn]] void refuse_arguments() {
    print_usage(stderr);
    std::exit(kExitUsage);
}

// A decimal of digits alone, within the limits.
bool read_number(const char* text, unsigned long lowest, unsigned long highest, unsigned long& number) {
    number = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        // The limit is checked after each digit, so a long text is refused before the number can
        // grow far past it: with a highest of 100, "1234" goes 1, 12, 123 and stops there.
        number = number * 10 + static_cast<unsigned long>(*at - '0');
        if (number > highest) {
            return false;
        }
    }
    // An empty text leaves the number at 0 and must be refused by itself, since a lowest of 0
    // would let it pass.
    return *text != '\0' && number >= lowest;
}

// An IPv4 or IPv6 address in the library's reading.
bool read_address(const char* text) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(text);
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

// A host name of letters, digits, hyphens and dots, its labels not empty, perhaps after a wildcard label "*.".
bool read_host(const char* text) {
    const char* at = std::strncmp(text, "*.", 2) == 0 ? text + 2 : text;
    const std::size_t length = std::strlen(at);
    // The empty name, as "*." leaves, is ruled out first, because at[length - 1] would otherwise
    // read outside it.
    if (length == 0 || length > 253 || at[0] == '.' || at[length - 1] == '.' || std::strstr(at, "..") != nullptr) {
        return false;
    }
    // An asterisk is not among these characters, so a wildcard passes only as the whole first
    // label: "*.example.test" is taken, "a.*.test" is not.
    for (; *at != '\0'; ++at) {
        const char c = *at;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Which options were seen is kept apart from their values, because a value can't tell: --days
// given with the default number looks the same as no --days.
struct Given {
    bool key = false;
    bool days = false;
    bool keep_ca_key = false;
    bool force = false;
};

// A flag given a second time returns false here, finds no match in take_option either, and so is
// refused.
bool take_flag(const char* name, PkiOptions& options, Given& given) {
    if (std::strcmp(name, "--keep-ca-key") == 0 && !given.keep_ca_key) {
        given.keep_ca_key = options.keep_ca_key = true;
        return true;
    }
    if (std::strcmp(name, "--force") == 0 && !given.force) {
        given.force = options.force = true;
        return true;
    }
    return false;
}

// Takes one option and its value; false for anything but an option that takes one, given again only where it may be,
// with a value it accepts.
bool take_option(const char* name, const char* value, PkiOptions& options, Given& given) {
    if (std::strcmp(name, "--key") == 0 && !given.key) {
        given.key = true;
        // Any word but "rsa" stores ec for the moment; the return below refuses all but the two
        // words, and the caller then exits without using the options.
        options.key = std::strcmp(value, "rsa") == 0 ? KeyKind::rsa : KeyKind::ec;
        return std::strcmp(value, "rsa") == 0 || std::strcmp(value, "ec") == 0;
    }
    if (std::strcmp(name, "--days") == 0 && !given.days) {
        given.days = true;
        return read_number(value, kShortestLeafDays, kLongestLeafDays, options.days);
    }
    // No record is kept for --ip and --dns, so each use adds another name.
    if (std::strcmp(name, "--ip") == 0 && read_address(value)) {
        options.names.addresses.push_back(value);
        return true;
    }
    if (std::strcmp(name, "--dns") == 0 && read_host(value)) {
        options.names.hosts.push_back(value);
        return true;
    }
    return false;
}

}  // namespace

PkiOptions handle_pki_arguments(int argc, char** argv) {
    if (argc == 2 && is_option(argv[1], "-h", "--help")) {
        print_usage(stdout);
        require_report_written();
        std::exit(0);
    }
    if (argc == 2 && is_option(argv[1], "-V", "--version")) {
        print_version();
        require_report_written();
        std::exit(0);
    }
    PkiOptions options;
    Given given;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An empty argument or a second folder falls through to the refusal below. A folder whose
        // name starts with a hyphen has to be written as a path, such as "./-certs".
        if (argument[0] != '-' && argument[0] != '\0' && options.folder == nullptr) {
            options.folder = argument;
        } else if (take_flag(argument, options, given)) {
            // The bound keeps an option at the end of the line from reading the null pointer after
            // the last argument.
            continue;
        } else if (i + 1 < argc && take_option(argument, argv[i + 1], options, given)) {
            // Steps over the value, which would otherwise be read as an argument of its own.
            ++i;
        } else {
            refuse_arguments();
        }
    }
    if (options.folder == nullptr) {
        refuse_arguments();
    }
    return options;
}
