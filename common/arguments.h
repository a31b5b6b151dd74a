#pragma once
// The command line: without arguments the program runs its exchange as built; options move its port, its address, its
// credentials' folder and its time limit, ask for client certificates and a server name, ask belcade to say when it
// listens, tell the run as one JSON document, and a request for the usage or the version is answered alone.
// belcade-certs takes the folder it writes, and options that change the PKI it writes there.

#include "exchange.h"
#include "run_record.h"
#include "socket_layer.h"
#include "test_pki.h"
#include "time_limit.h"

#include <cstdint>

// What a request on the command line asks for instead of a run; handle_arguments answers it and exits.
enum class Request { none, usage, version };

// How this run's exchange differs from the built-in one: nothing, unless an option says so. Each option of the table
// in arguments.cpp fills one field.
struct Options {
    Request request = Request::none;
    std::uint16_t port = kPort;
    // The server's credential file or the client's trust anchor: under the folder given with --certs, else under
    // ../certs.
    char credential_path[kCredentialPathSize] = {};
    TimeLimit limit{};
    // belcade-certs': the folder it writes into, the kind of its keys, the days its leaf certificates last, the names
    // that the server's certificate adds, and whether it keeps the CA's key and replaces the files already there.
    const char* folder = nullptr;
    KeyKind key = KeyKind::ec;
    unsigned long days = kDefaultLeafDays;
    ServerNames names;
    bool keep_ca_key = false;
    bool force = false;
    // The address belcade listens on or ostrum connects to, as given (an IPv4 or IPv6 literal), and its endpoint on the
    // port: every IPv4 address for belcade, 127.0.0.1 for ostrum, unless --address names another.
    const char* address = nullptr;
    Endpoint endpoint{};
    // belcade's --require-client-cert or ostrum's --client-cert, and the file it reads beside the credential file:
    // for belcade ca.pem, to which a client's certificate must chain; for ostrum client.pem, which it presents. The
    // path is empty without the option.
    bool client_certificate = false;
    char client_file_path[kCredentialPathSize] = {};
    // ostrum with --server-name: the name sent in the server-name extension, which the server's certificate must give
    // as a DNS name in place of the address; null without.
    const char* server_name = nullptr;
    // belcade's ready line once it listens; with it, port 0 asks the system for a free port.
    bool ready = false;
    // The report as one JSON document at the end in place of the lines (docs/report.md).
    bool json = false;
};

// Begins the run's record and returns the options, each given at most once in any order but those that add a name,
// and belcade-certs' folder once among them, --json having set the record's form; for --help/-h or --version/-V alone
// prints that on standard output and exits with status 0 (74 when that could not be written); for anything else
// prints the usage on standard error and exits with status 64 before anything starts, under a JSON document when
// --json is among the arguments.
Options handle_arguments(int argc, char** argv, Program program);
