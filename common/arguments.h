#pragma once
// The command line: without arguments the program runs its exchange as built; options move its port, its credentials'
// folder and its time limit, ask belcade to say when it listens, tell the run as one JSON document, and a request for
// the usage or the version is answered alone.

#include "exchange.h"
#include "run_record.h"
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
    // belcade's ready line once it listens; with it, port 0 asks the system for a free port.
    bool ready = false;
    // The report as one JSON document at the end in place of the lines (docs/report.md).
    bool json = false;
};

// Begins the run's record and returns the options, each given at most once in any order, --json having set the
// record's form; for --help/-h or --version/-V alone prints that on standard output and exits with status 0 (74 when
// that could not be written); for anything else prints the usage on standard error and exits with status 64 before
// anything starts, under a JSON document when --json is among the arguments.
Options handle_arguments(int argc, char** argv, Program program);
