#include "arguments.h"

#include "exchange.h"
#include "report.h"
#include "version.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* name_of(Program program) { return program == Program::belcade ? "belcade" : "ostrum"; }

void print_usage(std::FILE* stream, Program program) {
    const char* name = name_of(program);
    std::fprintf(stream, "usage: %s [-h | --help | -V | --version]\n", name);
    if (program == Program::belcade) {
        std::fprintf(stream,
                     "Without an argument: one TLS connection on port %u, with the certificate and\n"
                     "key in %s; prints the message it reads and answers it.\n",
                     static_cast<unsigned>(kPort), kServerCredentialPath);
    } else {
        std::fprintf(stream,
                     "Without an argument: one TLS connection to %s port %u, verified\n"
                     "against %s; sends one message and prints the answer.\n",
                     kServerAddress, static_cast<unsigned>(kPort), kTrustAnchorPath);
    }
    std::fprintf(stream,
                 "  -h, --help     print this text and exit\n"
                 "  -V, --version  print the version of %s and of OpenSSL and exit\n"
                 "The exit statuses are listed in %s(1) and in the README.\n",
                 name, name);
}

void print_version(Program program) {
    std::printf("%s %s\nbuilt with %s\nrunning with %s\n", name_of(program), kVersion, OPENSSL_VERSION_TEXT,
                OpenSSL_version(OPENSSL_VERSION));
}

bool is_option(const char* argument, const char* short_form, const char* long_form) {
    return std::strcmp(argument, short_form) == 0 || std::strcmp(argument, long_form) == 0;
}

}  // namespace

void handle_arguments(int argc, char** argv, Program program) {
    if (argc <= 1) {
        return;
    }
    if (argc == 2 && is_option(argv[1], "-h", "--help")) {
        print_usage(stdout, program);
        require_report_written();
        std::exit(0);
    }
    if (argc == 2 && is_option(argv[1], "-V", "--version")) {
        print_version(program);
        require_report_written();
        std::exit(0);
    }
    print_usage(stderr, program);
    std::exit(kExitUsage);
}
