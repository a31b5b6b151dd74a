#include "arguments.h"

#include "exchange.h"
#include "report.h"
#include "run_record.h"
#include "version.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// What goes to standard error is kept in the run's record, as a failed step's lines are; returns the characters
// written.
template <typename... Values>
int print_to(std::FILE* stream, const char* format, Values... values) {
    return stream == stderr ? print_error(format, values...) : std::fprintf(stream, format, values...);
}

// The server reads its own credential and the client its trust anchor, so --certs names only the
// folder.
const char* credential_file_of(Program program) {
    return program == Program::belcade ? kServerCredentialFile : kTrustAnchorFile;
}

// The programs that take an option, one bit for each.
using Programs = unsigned;
constexpr Programs only(Program program) { return 1U << static_cast<unsigned>(program); }
constexpr Programs kBothPrograms = only(Program::belcade) | only(Program::ostrum);
constexpr Programs kEveryProgram = kBothPrograms | only(Program::belcade_certs);

// How an option's value is read from the command line.
enum class Kind {
    request,  // no value: the usage or the version, answered instead of a run; the usage lists it on a line of its own
    flag,     // no value
    number,   // the next argument: a decimal of digits alone within the option's range
    choice,   // the next argument: one of the words of the value's name, which "|" parts
    text,     // the next argument as it stands
    texts,    // the next argument as it stands, as often as it is given; the usage follows it with "..."
    operand,  // an argument that starts with no "-": the value's name in the usage, without brackets, and required
};

// An option's value as its kind reads it: the argument that gives it, a number's value, and a choice's place among
// the words.
struct Value {
    const char* text = nullptr;
    unsigned long number = 0;
};

// One row of the option table.
struct Option {
    const char* name;        // as the command line gives it
    const char* short_form;  // its other name, or nullptr
    const char* value_name;  // what the usage calls its value, or nullptr for a request or a flag
    Kind kind;
    Programs programs;     // the programs that take it
    unsigned long lowest;  // a number's range
    unsigned long highest;
    // Its text in the usage: a line end starts another line in the text's column, and {program}, {file}, {certs},
    // {port}, {lowest} and {highest} stand for the program's name and credential file, the built-in folder and port,
    // and the number's range; {address}, {anchor} and {client} for ostrum's built-in address, the trust anchor's file
    // and ostrum's client credential file; {days}, {rsa_bits} and {ca_key} for belcade-certs' validity and RSA key size
    // without options and the name of the CA's key file.
    const char* help;
    // Puts the value into the options; false refuses it as a bad argument.
    bool (*take)(Options& options, const Value& value, Program program);
};

// The file under the folder, with one separator between them; false for an empty folder or a path too long to hold.
bool join_path(char (&path)[kCredentialPathSize], const char* dir, const char* file) {
    const std::size_t dir_length = std::strlen(dir);
    if (dir_length == 0) {
        return false;
    }
    // The last character is there to read because an empty folder was turned away above. "certs/"
    // gets no second separator.
    const std::size_t separator_length = std::strchr(kPathSeparators, dir[dir_length - 1]) != nullptr ? 0 : 1;
    const std::size_t file_length = std::strlen(file);
    // Equality is refused too, to leave room for the closing null: 5 characters of folder, a
    // separator and 6 of file name need 13 bytes. Nothing has been written yet, so the path keeps
    // its old content on false.
    if (dir_length + separator_length + file_length >= sizeof path) {
        return false;
    }
    std::memcpy(path, dir, dir_length);
    if (separator_length != 0) {
        path[dir_length] = kPathSeparator;
    }
    // The extra byte is the file name's closing null, which ends the joined path.
    std::memcpy(path + dir_length + separator_length, file, file_length + 1);
    return true;
}

// The take of an option without a value: sets its field to what the option asks for.
template <auto field, auto to>
bool set(Options& options, const Value& /*value*/, Program /*program*/) {
    options.*field = to;
    return true;
}

bool take_port(Options& options, const Value& value, Program /*program*/) {
    options.port = static_cast<std::uint16_t>(value.number);
    return true;
}

// An IPv4 or IPv6 address, as the library reads one for a certificate.
bool take_named_address(Options& options, const Value& value, Program /*program*/) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(value.text);
    ASN1_OCTET_STRING_free(address);
    if (address == nullptr) {
        return false;
    }
    options.names.addresses.push_back(value.text);
    return true;
}

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A host name of letters, digits, hyphens and dots, no label of it empty, perhaps after a wildcard label "*.".
bool take_host(Options& options, const Value& value, Program /*program*/) {
    const std::string_view name =
        std::strncmp(value.text, "*.", 2) == 0 ? std::string_view(value.text + 2) : std::string_view(value.text);
    constexpr std::size_t kLongestHostName = 253;
    if (name.empty() || name.size() > kLongestHostName || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos || !std::all_of(name.begin(), name.end(), host_character)) {
        return false;
    }
    options.names.hosts.push_back(value.text);
    return true;
}

// Whether the text is an IPv4 or IPv6 literal.
bool address_literal(const char* text) {
    Endpoint endpoint;
    return read_endpoint(text, kPort, endpoint);
}

// An address is a literal: a name is never looked up.
bool take_address(Options& options, const Value& value, Program /*program*/) {
    options.address = value.text;
    return address_literal(value.text);
}

// A server name is never empty and never an address, which is not sent as one.
bool take_server_name(Options& options, const Value& value, Program /*program*/) {
    options.server_name = value.text;
    return *value.text != '\0' && !address_literal(value.text);
}

// The options, in the order the usage lists them. An option is its row here and the field of Options it fills.
constexpr Option kOptions[] = {
    {"--port", nullptr, "N", Kind::number, only(Program::belcade), kSystemPickedPort, kHighestPort,
     "listen on port N ({lowest} to {highest}) in place of {port}; 0, beside --ready,\n"
     "takes a free port that the system picks",
     take_port},
    {"--port", nullptr, "N", Kind::number, only(Program::ostrum), kLowestPort, kHighestPort,
     "connect to port N ({lowest} to {highest}) in place of {port}", take_port},
    {"--certs", nullptr, "DIR", Kind::text, kBothPrograms, 0, 0, "read {file} from the folder DIR in place of {certs}",
     [](Options& options, const Value& value, Program program) {
         return join_path(options.credential_path, value.text, credential_file_of(program));
     }},
    {"--timeout", nullptr, "SECONDS", Kind::number, kBothPrograms, kShortestTimeLimit, kLongestTimeLimit,
     "end a step that has waited on the peer that long ({lowest} to {highest})\n"
     "with that step's status; without it, nothing times out",
     [](Options& options, const Value& value, Program /*program*/) {
         options.limit.seconds = static_cast<unsigned>(value.number);
         return true;
     }},
    {"--address", nullptr, "ADDR", Kind::text, only(Program::belcade), 0, 0,
     "listen on the IPv4 or IPv6 address ADDR alone", take_address},
    {"--address", nullptr, "ADDR", Kind::text, only(Program::ostrum), 0, 0,
     "connect to the IPv4 or IPv6 address ADDR, which the\ncertificate must name, in place of {address}", take_address},
    {"--server-name", nullptr, "NAME", Kind::text, only(Program::ostrum), 0, 0,
     "send NAME as the server name, which the\ncertificate must name in place of the address", take_server_name},
    {"--require-client-cert", nullptr, nullptr, Kind::flag, only(Program::belcade), 0, 0,
     "require a client certificate that {anchor} verifies", set<&Options::client_certificate, true>},
    {"--client-cert", nullptr, nullptr, Kind::flag, only(Program::ostrum), 0, 0,
     "present the certificate and key in {client}", set<&Options::client_certificate, true>},
    {"--key", nullptr, "ec|rsa", Kind::choice, only(Program::belcade_certs), 0, 0,
     "P-256 keys (ec, the default) or RSA {rsa_bits} keys (rsa)",
     [](Options& options, const Value& value, Program /*program*/) {
         options.key = value.number == 0 ? KeyKind::ec : KeyKind::rsa;
         return true;
     }},
    {"--days", nullptr, "N", Kind::number, only(Program::belcade_certs), kShortestLeafDays, kLongestLeafDays,
     "the server's and client's certificates last N days\n"
     "({lowest} to {highest}, {days} without it); the CA's at least as long",
     [](Options& options, const Value& value, Program /*program*/) {
         options.days = value.number;
         return true;
     }},
    {"--ip", nullptr, "ADDR", Kind::texts, only(Program::belcade_certs), 0, 0,
     "the server's certificate names the address ADDR too", take_named_address},
    {"--dns", nullptr, "NAME", Kind::texts, only(Program::belcade_certs), 0, 0,
     "the server's certificate names the host NAME too", take_host},
    {"--keep-ca-key", nullptr, nullptr, Kind::flag, only(Program::belcade_certs), 0, 0,
     "also write the CA's key as {ca_key}", set<&Options::keep_ca_key, true>},
    {"--force", nullptr, nullptr, Kind::flag, only(Program::belcade_certs), 0, 0,
     "replace the files that are already there", set<&Options::force, true>},
    {"DIR", nullptr, "DIR", Kind::operand, only(Program::belcade_certs), 0, 0, nullptr,
     [](Options& options, const Value& value, Program /*program*/) {
         options.folder = value.text;
         return *value.text != '\0';
     }},
    {"--ready", nullptr, nullptr, Kind::flag, only(Program::belcade), 0, 0,
     "print \"Listening on port N\" once listening, before the wait", set<&Options::ready, true>},
    {"--json", nullptr, nullptr, Kind::flag, kBothPrograms, 0, 0,
     "print the report as one JSON document when the run ends", set<&Options::json, true>},
    {"--help", "-h", nullptr, Kind::request, kEveryProgram, 0, 0, "print this text and exit",
     set<&Options::request, Request::usage>},
    {"--version", "-V", nullptr, Kind::request, kEveryProgram, 0, 0,
     "print the version of {program} and of OpenSSL and exit", set<&Options::request, Request::version>},
};

// The file in the folder of the credential file; false for a path too long to hold.
bool join_beside(char (&path)[kCredentialPathSize], const char* credential_path, const char* file) {
    std::size_t folder_length = std::strlen(credential_path);
    while (folder_length > 0 && std::strchr(kPathSeparators, credential_path[folder_length - 1]) == nullptr) {
        --folder_length;
    }
    const std::size_t file_length = std::strlen(file);
    if (folder_length + file_length >= sizeof path) {
        return false;
    }
    std::memcpy(path, credential_path, folder_length);
    std::memcpy(path + folder_length, file, file_length + 1);
    return true;
}

// The rules that join options, applied once every argument is taken; false refuses the command line. A request comes
// alone; the address (every IPv4 one for belcade, 127.0.0.1 for ostrum, unless --address gives one) is the endpoint on
// the port; a client certificate's file is in the credential file's folder; port 0 stands only beside --ready, which
// alone can tell the port the system picked. The built-in addresses are taken as the numbers they stand for:
// converting text is the socket layer's, and it has not started yet.
bool join_options(Options& options, int arguments, Program program) {
    if (options.address == nullptr) {
        options.address = program == Program::belcade ? kEveryIpv4Address : kServerAddress;
        options.endpoint = ipv4_endpoint(program == Program::belcade ? INADDR_ANY : INADDR_LOOPBACK, options.port);
    } else if (!read_endpoint(options.address, options.port, options.endpoint)) {
        return false;
    }
    if (options.client_certificate &&
        !join_beside(options.client_file_path, options.credential_path,
                     program == Program::belcade ? kTrustAnchorFile : kClientCredentialFile)) {
        return false;
    }
    return (options.request == Request::none || arguments == 1) && (options.port != kSystemPickedPort || options.ready);
}

bool takes(const Option& option, Program program) { return (option.programs & only(program)) != 0; }

// Whether the option's value is the argument after it.
bool takes_value(const Option& option) {
    return option.kind == Kind::number || option.kind == Kind::choice || option.kind == Kind::text ||
           option.kind == Kind::texts;
}

// The program's option of that name or short form, its operand for an argument that starts with no "-", or nullptr.
const Option* option_named(const char* argument, Program program) {
    for (const Option& option : kOptions) {
        if (!takes(option, program)) {
            continue;
        }
        if (option.kind == Kind::operand
                ? argument[0] != '-'
                : std::strcmp(argument, option.name) == 0 ||
                      (option.short_form != nullptr && std::strcmp(argument, option.short_form) == 0)) {
            return &option;
        }
    }
    return nullptr;
}

// The place of the text among the words that "|" parts in the choices; false when it is none of them.
bool read_choice(const char* text, std::string_view choices, unsigned long& place) {
    for (place = 0;; ++place) {
        const std::size_t end = choices.find('|');
        if (choices.substr(0, end) == text) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        choices.remove_prefix(end + 1);
    }
}

// Where the options' texts start in the usage.
constexpr int kHelpColumn = 21;

// What {name} in an option's text stands for.
void print_fact(std::FILE* stream, std::string_view name, const Option& option, Program program) {
    if (name == "program") {
        print_to(stream, "%s", program_name(program));
    } else if (name == "file") {
        print_to(stream, "%s", credential_file_of(program));
    } else if (name == "certs") {
        print_to(stream, "%s", kCertsDir);
    } else if (name == "address") {
        print_to(stream, "%s", kServerAddress);
    } else if (name == "anchor") {
        print_to(stream, "%s", kTrustAnchorFile);
    } else if (name == "client") {
        print_to(stream, "%s", kClientCredentialFile);
    } else if (name == "port") {
        print_to(stream, "%u", static_cast<unsigned>(kPort));
    } else if (name == "lowest") {
        print_to(stream, "%lu", option.lowest);
    } else if (name == "highest") {
        print_to(stream, "%lu", option.highest);
    } else if (name == "days") {
        print_to(stream, "%lu", kDefaultLeafDays);
    } else if (name == "rsa_bits") {
        print_to(stream, "%u", kRsaKeyBits);
    } else if (name == "ca_key") {
        print_to(stream, "%s", kCaKeyFile);
    }
}

// The option's line in the usage: its names and its value's, then its text in the text's column.
void print_option(std::FILE* stream, const Option& option, Program program) {
    const int names_width =
        print_to(stream, "  %s%s%s%s%s", option.short_form != nullptr ? option.short_form : "",
                 option.short_form != nullptr ? ", " : "", option.name, option.value_name != nullptr ? " " : "",
                 option.value_name != nullptr ? option.value_name : "");
    // A name too long for the column moves the text, its further lines with it, two spaces after the name.
    const int text_column = std::max(kHelpColumn, names_width + 2);
    print_to(stream, "%*s", text_column - names_width, "");
    for (const char* at = option.help; *at != '\0'; ++at) {
        if (*at == '\n') {
            print_to(stream, "\n%*s", text_column, "");
        } else if (*at == '{') {
            const char* end = std::strchr(at, '}');
            print_fact(stream, std::string_view(at + 1, static_cast<std::size_t>(end - at - 1)), option, program);
            at = end;
        } else {
            print_to(stream, "%c", *at);
        }
    }
    print_to(stream, "%s", "\n");
}

// The synopsis's lines end before this column; a line that would pass it goes on under the first option.
constexpr int kSynopsisWidth = 80;

// The synopsis's first line: every option but the requests, bracketed, each that may be given again followed by "...",
// then the operand.
void print_synopsis(std::FILE* stream, Program program) {
    const int indent = print_to(stream, "usage: %s", program_name(program));
    int column = indent;
    for (const Option& option : kOptions) {
        if (!takes(option, program) || option.kind == Kind::request) {
            continue;
        }
        char item[64];
        if (option.kind == Kind::operand) {
            std::snprintf(item, sizeof item, " %s", option.value_name);
        } else {
            std::snprintf(item, sizeof item, " [%s%s%s]%s", option.name, option.value_name != nullptr ? " " : "",
                          option.value_name != nullptr ? option.value_name : "",
                          option.kind == Kind::texts ? "..." : "");
        }
        const int width = static_cast<int>(std::strlen(item));
        if (column + width > kSynopsisWidth) {
            column = print_to(stream, "\n%*s", indent, "") - 1;
        }
        print_to(stream, "%s", item);
        column += width;
    }
}

void print_usage(std::FILE* stream, Program program) {
    const char* name = program_name(program);
    print_synopsis(stream, program);
    print_to(stream, "\n       %s", name);
    const char* separator = " ";
    for (const Option& option : kOptions) {
        if (takes(option, program) && option.kind == Kind::request) {
            if (option.short_form != nullptr) {
                print_to(stream, "%s%s", separator, option.short_form);
                separator = " | ";
            }
            print_to(stream, "%s%s", separator, option.name);
            separator = " | ";
        }
    }
    print_to(stream, "%s", "\n");
    if (program == Program::belcade) {
        print_to(stream,
                 "Without an option: one TLS connection on port %u of every IPv4 address, with the\n"
                 "certificate and key in %s; prints the message it reads and answers it.\n",
                 static_cast<unsigned>(kPort), kServerCredentialPath);
    } else if (program == Program::ostrum) {
        print_to(stream,
                 "Without an option: one TLS connection to %s port %u, verified\n"
                 "against %s; sends one message and prints the answer.\n",
                 kServerAddress, static_cast<unsigned>(kPort), kTrustAnchorPath);
    } else {
        print_to(stream,
                 "Writes a test PKI into the folder DIR, made if missing, and prints each file's\n"
                 "path: %s, the CA's certificate; %s, a certificate for %s,\n"
                 "%s and %s, then its key; %s, a client certificate, then its key.\n",
                 kTrustAnchorFile, kServerCredentialFile, kServerAddress, kServerIpv6Address, kServerHostName,
                 kClientCredentialFile);
    }
    for (const Option& option : kOptions) {
        if (takes(option, program) && option.kind != Kind::operand) {
            print_option(stream, option, program);
        }
    }
    print_to(stream, "The exit statuses are listed in %s(1).\n", name);
}

void print_version(Program program) {
    std::printf("%s %s\nbuilt with %s\nrunning with %s\n", program_name(program), kVersion, OPENSSL_VERSION_TEXT,
                OpenSSL_version(OPENSSL_VERSION));
}

// A decimal of digits alone, within the limits.
bool read_number(const char* text, unsigned long lowest, unsigned long highest, unsigned long& number) {
    // After a false return this may hold part of a number, so callers read it only after true.
    number = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned long>(*at - '0');
        // Testing after each digit stops a long number before it can overflow, provided ten times
        // the highest limit plus nine fits. With a limit of 65535, "65536" fails at its last
        // digit. Leading zeros are accepted.
        if (number > highest) {
            return false;
        }
    }
    // An empty text has no digit to fail on and is refused here.
    return *text != '\0' && number >= lowest;
}

// Takes every argument into the options; false refuses the command line at the first argument it cannot take.
bool take_arguments(int argc, char** argv, Program program, Options& options) {
    bool given[std::size(kOptions)] = {};
    for (int i = 1; i < argc; ++i) {
        const Option* option = option_named(argv[i], program);
        if (option == nullptr || (given[option - kOptions] && option->kind != Kind::texts)) {
            return false;
        }
        given[option - kOptions] = true;
        if (takes_value(*option) && ++i == argc) {
            return false;
        }
        Value value;
        value.text = argv[i];
        if ((option->kind == Kind::number && !read_number(value.text, option->lowest, option->highest, value.number)) ||
            (option->kind == Kind::choice && !read_choice(value.text, option->value_name, value.number)) ||
            !option->take(options, value, program)) {
            return false;
        }
    }
    for (const Option& option : kOptions) {
        if (takes(option, program) && option.kind == Kind::operand && !given[&option - kOptions] &&
            options.request == Request::none) {
            return false;
        }
    }
    return join_options(options, argc - 1, program);
}

// A refused command line cannot say where --json stood, so its presence anywhere asks for the document.
[[noreturn]] void refuse_arguments(int argc, char** argv, Program program) {
    run_record().json =
        program != Program::belcade_certs &&
        std::any_of(argv + 1, argv + argc, [](const char* argument) { return std::strcmp(argument, "--json") == 0; });
    print_usage(stderr, program);
    fail_step("arguments", kExitUsage);
}

}  // namespace

Options handle_arguments(int argc, char** argv, Program program) {
    begin_run(program);
    Options options;
    join_path(options.credential_path, kCertsDir, credential_file_of(program));
    if (!take_arguments(argc, argv, program, options)) {
        refuse_arguments(argc, argv, program);
    }
    if (options.request == Request::none) {
        run_record().json = options.json;
        return options;
    }
    if (options.request == Request::usage) {
        print_usage(stdout, program);
    } else {
        print_version(program);
    }
    finish_run(0);
}
