#pragma once
// The file system calls that a staged write needs, under one name on POSIX and Windows. Each reports failure by its
// result and keeps the system's reason for report_file_error.

#include <cstddef>

// Makes the one folder (not those above it); returns true when it made it.
bool make_folder(const char* path);
// Whether the path names a folder, following links.
bool names_folder(const char* path);
// Whether the path names anything, a dangling link included.
bool names_anything(const char* path);

// Creates a file that did not exist, for writing, readable and writable by its owner alone when private_file is true
// and by everyone the umask allows otherwise; returns its descriptor, or -1.
int create_new_file(const char* path, bool private_file);
// Whether the last failure was for a file of that name already there.
bool failed_for_existing_file();
// Writes every byte, then flushes them to the disk and closes the descriptor, which is closed whatever the result.
bool write_durably(int descriptor, const char* data, std::size_t size);

// Puts the file in place of the path's, replacing whatever file has it.
bool replace_file(const char* from, const char* to);
// Flushes the folder's entries to the disk, so that the renames in it outlast a crash; nothing to do on Windows.
bool sync_folder(const char* path);
// Removes the file, quietly: it is left behind where it cannot be.
void remove_file(const char* path);

// Writes "<name>: <the system's reason for the last failure>" and a line end to standard error.
void report_file_error(const char* name);
