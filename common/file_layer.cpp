#include "file_layer.h"

#include "run_record.h"
#include "socket_layer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The C runtime's calls set errno; on Windows the system's own calls leave their reason for GetLastError instead.
int last_errno = 0;
#ifdef _WIN32
DWORD last_system_error = 0;
#endif

bool keep_errno(bool passed) {
    if (!passed) {
        last_errno = errno;
#ifdef _WIN32
        last_system_error = 0;
#endif
    }
    return passed;
}

}  // namespace

bool failed_for_existing_file() { return last_errno == EEXIST; }

bool names_folder(const char* path) {
    struct stat facts;
    return stat(path, &facts) == 0 && S_ISDIR(facts.st_mode);
}

#ifndef _WIN32
bool make_folder(const char* path) { return keep_errno(mkdir(path, 0777) == 0); }

bool names_anything(const char* path) {
    struct stat facts;
    return lstat(path, &facts) == 0;
}

int create_new_file(const char* path, bool private_file) {
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file ? 0600 : 0666);
    keep_errno(descriptor != -1);
    return descriptor;
}

bool write_durably(int descriptor, const char* data, std::size_t size) {
    bool written = true;
    while (written && size > 0) {
        const ssize_t count = write(descriptor, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            written = keep_errno(false);
        }
    }
    written = written && keep_errno(fsync(descriptor) == 0);
    // A close that fails after fsync has passed loses nothing, but a failed write-back may show only there.
    return keep_errno(close(descriptor) == 0) && written;
}

bool replace_file(const char* from, const char* to) { return keep_errno(std::rename(from, to) == 0); }

// A file system that cannot sync a folder's entries says EINVAL, and has nothing more to write.
bool sync_folder(const char* path) {
    const int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1) {
        return keep_errno(false);
    }
    const bool synced = fsync(descriptor) == 0 || errno == EINVAL;
    keep_errno(synced);
    close(descriptor);
    return synced;
}

void remove_file(const char* path) { unlink(path); }

void report_file_error(const char* name) { print_error("%s: %s\n", name, std::strerror(last_errno)); }
#else
bool make_folder(const char* path) { return keep_errno(_mkdir(path) == 0); }

bool names_anything(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// A file's mode bits on Windows say only whether it may be written; who may read it is its folder's access list.
int create_new_file(const char* path, bool) {
    const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    keep_errno(descriptor != -1);
    return descriptor;
}

bool write_durably(int descriptor, const char* data, std::size_t size) {
    bool written = true;
    while (written && size > 0) {
        const unsigned chunk = size > 0x40000000U ? 0x40000000U : static_cast<unsigned>(size);
        const int count = _write(descriptor, data, chunk);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
        } else {
            written = keep_errno(false);
        }
    }
    written = written && keep_errno(_commit(descriptor) == 0);
    return keep_errno(_close(descriptor) == 0) && written;
}

// The C runtime's rename refuses a name that is taken; the system's call replaces it in one step.
bool replace_file(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    last_errno = 0;
    last_system_error = GetLastError();
    return false;
}

bool sync_folder(const char*) { return true; }

void remove_file(const char* path) { _unlink(path); }

void report_file_error(const char* name) {
    if (last_system_error == 0) {
        print_error("%s: %s\n", name, std::strerror(last_errno));
        return;
    }
    report_windows_error(name, last_system_error, "unknown Windows error");
}
#endif
