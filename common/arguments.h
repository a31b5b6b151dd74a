#pragma once
// The command line: without arguments the program runs its exchange; it answers only a request for its usage or version.

// The program whose usage and version are printed.
enum class Program { belcade, ostrum };

// Returns when there is no argument; for --help/-h or --version/-V alone prints that on standard output and exits with
// status 0 (74 when that could not be written); for anything else prints the usage on standard error and exits with
// status 64 before anything starts.
void handle_arguments(int argc, char** argv, Program program);
