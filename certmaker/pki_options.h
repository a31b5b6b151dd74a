#pragma once
// belcade-certs' command line: the folder to write, and the options that change the PKI written there; a request for
// the usage or the version is answered alone.

#include "issuing.h"
#include "test_pki.h"

// What this run writes.
struct PkiOptions {
    const char* folder = nullptr;
    KeyKind key = KeyKind::ec;
    unsigned long days = kDefaultLeafDays;
    ServerNames names;
    bool keep_ca_key = false;
    bool force = false;
};

// Returns the options: the folder once, the other options each at most once but --ip and --dns, in any order; for
// --help/-h or --version/-V alone prints that on standard output and exits with status 0 (74 when that could not be
// written); for anything else prints the usage on standard error and exits with status 64 before anything starts.
PkiOptions handle_pki_arguments(int argc, char** argv);
