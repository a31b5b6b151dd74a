#pragma once
// The files of the PKI, written so that none is ever seen half-written: each goes to a new file of a temporary name in
// its folder, reaches the disk there and is then renamed into place.

#include <string>
#include <vector>

// One file to write: its name in the folder, what it holds, and whether it holds a private key.
struct OutputFile {
    const char* name;
    std::string contents;
    bool secret;
};

// Folder check: makes the folder, and any missing folder above it, unless it is there; passes once it is a folder.
// Otherwise writes "<folder>: <the system's reason>" for the folder that could not be made, or "<folder>: Not a
// directory", to standard error and exits with status 3.
void require_folder(const char* folder);

// Replacement check: passes when force is given or nothing has the file's name in the folder; otherwise writes
// "<path>: already exists (--force replaces it)" to standard error and exits with status 2.
void require_free_name(const char* folder, const char* name, bool force);

// Writes every file under a temporary name, private files readable by their owner alone (mode 0600), and once all are
// on the disk renames each into place and prints its path on standard output. A file that cannot be created writes
// "<folder>: <the system's reason>", one that cannot be written or put in place "<path>: <the system's reason>", to
// standard error; the temporary files are then removed and the process exits with status 3.
void write_files(const char* folder, const std::vector<OutputFile>& files);
