#include "arguments.h"

#include "exchange.h"
#include "report.h"
#include "run_record.h"
#include "version.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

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

const char* credential_file_of(Program program) {
    return program == Program::belcade ? kServerCredentialFile : kTrustAnchorFile;
}

// The programs that take an option, one bit for each.
using Programs = unsigned;
constexpr Programs only(Program program) { return 1U << static_cast<unsigned>(program); }
constexpr Programs kBothPrograms = only(Program::belcade) | only(Program::ostrum);

// How an option's value is read from the command line.
enum class Kind {
    request,  // no value: the usage or the version, answered instead of a run; the usage lists it on a line of its own
    flag,     // no value
    number,   // the next argument: a decimal of digits alone within the option's range
    text,     // the next argument as it stands
};

// An option's value as its kind reads it: the next argument for a number or a text, and a number's value.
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
    // and the number's range.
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
    {"--ready", nullptr, nullptr, Kind::flag, only(Program::belcade), 0, 0,
     "print \"Listening on port N\" once listening, before the wait", set<&Options::ready, true>},
    {"--json", nullptr, nullptr, Kind::flag, kBothPrograms, 0, 0,
     "print the report as one JSON document when the run ends", set<&Options::json, true>},
    {"--help", "-h", nullptr, Kind::request, kBothPrograms, 0, 0, "print this text and exit",
     set<&Options::request, Request::usage>},
    {"--version", "-V", nullptr, Kind::request, kBothPrograms, 0, 0,
     "print the version of {program} and of OpenSSL and exit", set<&Options::request, Request::version>},
};

// The rules that join options, checked once every argument is taken; false refuses the command line. A request comes
// alone, and port 0 stands only beside --ready, which alone can tell the port the system picked.
bool options_agree(const Options& options, int arguments) {
    return (options.request == Request::none || arguments == 1) && (options.port != kSystemPickedPort || options.ready);
}

bool takes(const Option& option, Program program) { return (option.programs & only(program)) != 0; }

bool takes_value(const Option& option) { return option.kind == Kind::number || option.kind == Kind::text; }

// The program's option of that name or short form, or nullptr.
const Option* option_named(const char* argument, Program program) {
    for (const Option& option : kOptions) {
        if (takes(option, program) &&
            (std::strcmp(argument, option.name) == 0 ||
             (option.short_form != nullptr && std::strcmp(argument, option.short_form) == 0))) {
            return &option;
        }
    }
    return nullptr;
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
    } else if (name == "port") {
        print_to(stream, "%u", static_cast<unsigned>(kPort));
    } else if (name == "lowest") {
        print_to(stream, "%lu", option.lowest);
    } else if (name == "highest") {
        print_to(stream, "%lu", option.highest);
    }
}

// The option's line in the usage: its names and its value's, then its text in the text's column.
void print_option(std::FILE* stream, const Option& option, Program program) {
    const int names_width =
        print_to(stream, "  %s%s%s%s%s", option.short_form != nullptr ? option.short_form : "",
                 option.short_form != nullptr ? ", " : "", option.name, option.value_name != nullptr ? " " : "",
                 option.value_name != nullptr ? option.value_name : "");
    print_to(stream, "%*s", std::max(kHelpColumn - names_width, 2), "");
    for (const char* at = option.help; *at != '\0'; ++at) {
        if (*at == '\n') {
            print_to(stream, "\n%*s", kHelpColumn, "");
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

void print_usage(std::FILE* stream, Program program) {
    const char* name = program_name(program);
    print_to(stream, "usage: %s", name);
    for (const Option& option : kOptions) {
        if (takes(option, program) && option.kind != Kind::request) {
            print_to(stream, " [%s%s%s]", option.name, option.value_name != nullptr ? " " : "",
                     option.value_name != nullptr ? option.value_name : "");
        }
    }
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
    } else {
        print_to(stream,
                 "Without an option: one TLS connection to %s port %u, verified\n"
                 "against %s; sends one message and prints the answer.\n",
                 kServerAddress, static_cast<unsigned>(kPort), kTrustAnchorPath);
    }
    for (const Option& option : kOptions) {
        if (takes(option, program)) {
            print_option(stream, option, program);
        }
    }
    print_to(stream, "The exit statuses are listed in %s(1) and in the README.\n", name);
}

void print_version(Program program) {
    std::printf("%s %s\nbuilt with %s\nrunning with %s\n", program_name(program), kVersion, OPENSSL_VERSION_TEXT,
                OpenSSL_version(OPENSSL_VERSION));
}

// A refused command line cannot say where --json stood, so its presence anywhere asks for the document.
bool json_among_arguments = false;

[[noreturn]] void refuse_arguments(Program program) {
    run_record().json = json_among_arguments;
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

}  // namespace

Options handle_arguments(int argc, char** argv, Program program) {
    begin_run(program, false);
    json_among_arguments =
        std::any_of(argv + 1, argv + argc, [](const char* argument) { return std::strcmp(argument, "--json") == 0; });
    Options options;
    join_path(options.credential_path, kCertsDir, credential_file_of(program));
    bool given[std::size(kOptions)] = {};
    for (int i = 1; i < argc; ++i) {
        const Option* option = option_named(argv[i], program);
        if (option == nullptr || given[option - kOptions]) {
            refuse_arguments(program);
        }
        given[option - kOptions] = true;
        Value value;
        if (takes_value(*option)) {
            if (++i == argc) {
                refuse_arguments(program);
            }
            value.text = argv[i];
        }
        if (option->kind == Kind::number && !read_number(value.text, option->lowest, option->highest, value.number)) {
            refuse_arguments(program);
        }
        if (!option->take(options, value, program)) {
            refuse_arguments(program);
        }
    }
    if (!options_agree(options, argc - 1)) {
        refuse_arguments(program);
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
