#include "arguments.h"

#include "exchange.h"
#include "report.h"
#include "run_record.h"
#include "version.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// What goes to standard error is kept in the run's record, as a failed step's lines are.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void print_to(std::FILE* stream, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    if (stream == stderr) {
        vprint_error(format, values);
    } else {
        std::vfprintf(stream, format, values);
    }
    va_end(values);
}

const char* credential_file_of(Program program) {
    return program == Program::belcade ? kServerCredentialFile : kTrustAnchorFile;
}

void print_usage(std::FILE* stream, Program program) {
    const char* name = program_name(program);
    print_to(stream,
             "usage: %s [--port N] [--certs DIR] [--timeout SECONDS]%s [--json]\n"
             "       %s -h | --help | -V | --version\n",
             name, program == Program::belcade ? " [--ready]" : "", name);
    if (program == Program::belcade) {
        print_to(stream,
                 "Without an option: one TLS connection on port %u of every IPv4 address, with the\n"
                 "certificate and key in %s; prints the message it reads and answers it.\n"
                 "  --port N           listen on port N (1 to 65535) in place of %u; with --ready,\n"
                 "                     0 takes a free port that the system picks\n"
                 "  --ready            print \"Listening on port N\" once listening, before the wait\n",
                 static_cast<unsigned>(kPort), kServerCredentialPath, static_cast<unsigned>(kPort));
    } else {
        print_to(stream,
                 "Without an option: one TLS connection to %s port %u, verified\n"
                 "against %s; sends one message and prints the answer.\n"
                 "  --port N           connect to port N (1 to 65535) in place of %u\n",
                 kServerAddress, static_cast<unsigned>(kPort), kTrustAnchorPath, static_cast<unsigned>(kPort));
    }
    print_to(stream,
             "  --certs DIR        read %s from the folder DIR in place of %s\n"
             "  --timeout SECONDS  end a step that has waited on the peer that long (1 to %lu)\n"
             "                     with that step's status; without it, nothing times out\n"
             "  --json             print the report as one JSON document when the run ends\n"
             "  -h, --help         print this text and exit\n"
             "  -V, --version      print the version of %s and of OpenSSL and exit\n"
             "The exit statuses are listed in %s(1) and in the README.\n",
             credential_file_of(program), kCertsDir, kLongestTimeLimit, name, name);
}

void print_version(Program program) {
    std::printf("%s %s\nbuilt with %s\nrunning with %s\n", program_name(program), kVersion, OPENSSL_VERSION_TEXT,
                OpenSSL_version(OPENSSL_VERSION));
}

bool is_option(const char* argument, const char* short_form, const char* long_form) {
    return std::strcmp(argument, short_form) == 0 || std::strcmp(argument, long_form) == 0;
}

// A refused command line cannot say where --json stood, so its presence anywhere asks for the document.
[[noreturn]] void refuse_arguments(Program program, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            run_record().json = true;
        }
    }
    print_usage(stderr, program);
    fail_step("arguments", kExitUsage);
}

// A decimal of digits alone, within the limits.
bool read_number(const char* text, unsigned long lowest, unsigned long highest, unsigned long& number) {
    number = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned long>(*at - '0');
        if (number > highest) {
            return false;
        }
    }
    return *text != '\0' && number >= lowest;
}

// The file under the folder, with one separator between them; false for an empty folder or a path too long to hold.
bool join_path(char (&path)[kCredentialPathSize], const char* dir, const char* file) {
    const std::size_t dir_length = std::strlen(dir);
    if (dir_length == 0) {
        return false;
    }
    const std::size_t separator_length = std::strchr(kPathSeparators, dir[dir_length - 1]) != nullptr ? 0 : 1;
    const std::size_t file_length = std::strlen(file);
    if (dir_length + separator_length + file_length >= sizeof path) {
        return false;
    }
    std::memcpy(path, dir, dir_length);
    if (separator_length != 0) {
        path[dir_length] = kPathSeparator;
    }
    std::memcpy(path + dir_length + separator_length, file, file_length + 1);
    return true;
}

struct Given {
    bool port = false;
    bool certs = false;
    bool timeout = false;
    bool ready = false;
    bool json = false;
};

// Takes a flag, an option without a value; false for anything else or a flag given before.
bool take_flag(const char* name, Program program, Options& options, Given& given) {
    if (program == Program::belcade && std::strcmp(name, "--ready") == 0 && !given.ready) {
        given.ready = true;
        options.ready = true;
        return true;
    }
    if (std::strcmp(name, "--json") == 0 && !given.json) {
        given.json = true;
        options.json = true;
        return true;
    }
    return false;
}

// Takes one option and its value; false for anything but an option not given before with a value it accepts. Port 0
// is belcade's, and stands only beside --ready, which alone can tell the port the system picked.
bool take_option(const char* name, const char* value, Program program, Options& options, Given& given) {
    unsigned long number = 0;
    if (std::strcmp(name, "--port") == 0 && !given.port) {
        given.port = true;
        if (!read_number(value, program == Program::belcade ? kSystemPickedPort : kLowestPort, kHighestPort, number)) {
            return false;
        }
        options.port = static_cast<std::uint16_t>(number);
        return true;
    }
    if (std::strcmp(name, "--certs") == 0 && !given.certs) {
        given.certs = true;
        return join_path(options.credential_path, value, credential_file_of(program));
    }
    if (std::strcmp(name, "--timeout") == 0 && !given.timeout) {
        given.timeout = true;
        if (!read_number(value, kShortestTimeLimit, kLongestTimeLimit, number)) {
            return false;
        }
        options.limit.seconds = static_cast<unsigned>(number);
        return true;
    }
    return false;
}

}  // namespace

Options handle_arguments(int argc, char** argv, Program program) {
    begin_run(program, false);
    Options options;
    join_path(options.credential_path, kCertsDir, credential_file_of(program));
    if (argc == 2 && is_option(argv[1], "-h", "--help")) {
        print_usage(stdout, program);
        finish_run(0);
    }
    if (argc == 2 && is_option(argv[1], "-V", "--version")) {
        print_version(program);
        finish_run(0);
    }
    Given given;
    for (int i = 1; i < argc;) {
        if (take_flag(argv[i], program, options, given)) {
            i += 1;
        } else if (i + 1 < argc && take_option(argv[i], argv[i + 1], program, options, given)) {
            i += 2;
        } else {
            refuse_arguments(program, argc, argv);
        }
    }
    if (options.port == kSystemPickedPort && !options.ready) {
        refuse_arguments(program, argc, argv);
    }
    run_record().json = options.json;
    return options;
}
