#include "staged_files.h"

#include "exchange.h"
#include "file_layer.h"
#include "report.h"
#include "run_record.h"
#include "test_pki.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool ends_in_separator(const std::string& path) {
    return !path.empty() && std::strchr(kPathSeparators, path.back()) != nullptr;
}

// The file's path in the folder, with one separator between them.
std::string path_in(const char* folder, const char* name) {
    std::string path = folder;
    if (!ends_in_separator(path)) {
        path += kPathSeparator;
    }
    return path + name;
}

void drop_trailing_separators(std::string& path) {
    while (ends_in_separator(path)) {
        path.pop_back();
    }
}

// The folder above the path's last name, without a separator at its end, which the Windows C runtime's stat refuses;
// nothing when the path has no folder above it but the root.
std::string parent_of(std::string path) {
    drop_trailing_separators(path);
    const std::size_t last = path.find_last_of(kPathSeparators);
    path.resize(last == std::string::npos ? 0 : last);
    drop_trailing_separators(path);
    return path;
}

// Makes the folder, and first those above it that name nothing; the one named in the report is the one the system
// refused.
bool make_folders(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string at = path; !at.empty() && !names_anything(at.c_str()); at = parent_of(at)) {
        missing.push_back(at);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (!make_folder(folder->c_str()) && !names_folder(folder->c_str())) {
            report_file_error(folder->c_str());
            return false;
        }
    }
    return true;
}

[[noreturn]] void fail_folder(const std::vector<std::string>& staged) {
    for (const std::string& path : staged) {
        remove_file(path.c_str());
    }
    fail_step("folder", kExitPkiFolder);
}

// A name that no other run picks: the file's own after a dot, then random hexadecimal digits. A draw that fails leaves
// zeros, which only make a clash likelier, and the exclusive creation refuses a clash.
std::string temporary_path(const char* folder, const char* name) {
    unsigned char octets[8] = {};
    RAND_bytes(octets, sizeof octets);
    std::string temporary = ".";
    temporary += name;
    temporary += '.';
    static const char kHexDigits[] = "0123456789abcdef";
    for (const unsigned char octet : octets) {
        temporary += kHexDigits[octet >> 4];
        temporary += kHexDigits[octet & 0xfU];
    }
    return path_in(folder, temporary.c_str());
}

// Creates the temporary file, drawing another name when one is taken; -1 after reporting the folder.
int create_temporary(const char* folder, const OutputFile& file, std::string& path) {
    constexpr int kDraws = 8;
    for (int draw = 0; draw < kDraws; ++draw) {
        path = temporary_path(folder, file.name);
        const int descriptor = create_new_file(path.c_str(), file.secret);
        if (descriptor != -1 || !failed_for_existing_file()) {
            if (descriptor == -1) {
                report_file_error(folder);
            }
            return descriptor;
        }
    }
    report_file_error(folder);
    return -1;
}

}  // namespace

// Something other than a folder under the name would only be refused as already there.
void require_folder(const char* folder) {
    if (names_anything(folder) && !names_folder(folder)) {
        print_error("%s: %s\n", folder, std::strerror(ENOTDIR));
        fail_step("folder", kExitPkiFolder);
    }
    if (!make_folders(folder)) {
        fail_step("folder", kExitPkiFolder);
    }
}

void require_free_name(const char* folder, const char* name, bool force) {
    const std::string path = path_in(folder, name);
    if (!force && names_anything(path.c_str())) {
        print_error("%s: already exists (--force replaces it)\n", path.c_str());
        fail_step("file", kExitPkiFileExists);
    }
}

void write_files(const char* folder, const std::vector<OutputFile>& files) {
    std::vector<std::string> staged;
    for (const OutputFile& file : files) {
        std::string temporary;
        const int descriptor = create_temporary(folder, file, temporary);
        if (descriptor == -1) {
            fail_folder(staged);
        }
        staged.push_back(temporary);
        if (!write_durably(descriptor, file.contents.data(), file.contents.size())) {
            report_file_error(path_in(folder, file.name).c_str());
            fail_folder(staged);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = path_in(folder, files[i].name);
        if (!replace_file(staged[i].c_str(), path.c_str())) {
            report_file_error(path.c_str());
            fail_folder({staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()});
        }
        print_report("%s\n", path.c_str());
    }
    if (!sync_folder(folder)) {
        report_file_error(folder);
        fail_step("folder", kExitPkiFolder);
    }
}
