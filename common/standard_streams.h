#pragma once
// The standard streams as the reports need them before anything else runs.

// Makes standard input, output and error open, each closed one on the null device and read-only, so that no socket or
// file the program opens later can take its place and a stream closed at start still refuses writes; on POSIX also
// makes a write to a pipe or socket whose reader has gone, or beyond the file-size limit, fail with its error (EPIPE,
// EFBIG) instead of ending the program with a signal; on Windows makes a console show the reports' UTF-8, its own
// output code page restored at exit. Exits with status 74 when the null device cannot be opened.
void hold_standard_streams();
