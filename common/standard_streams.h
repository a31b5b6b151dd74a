#pragma once
// The standard streams as the reports need them before anything else runs.

// Makes standard input, output and error open, each closed one on the null device and read-only, so that no socket or
// file the program opens later can take its place and a stream closed at start still refuses writes; exits with status
// 74 when the null device cannot be opened.
void hold_standard_streams();
