/*
 * Adds up the instruction counts of a callgrind profile by the object each piece of code was
 * loaded from, then sorts the objects into shares by file name. The profile is read once, line by
 * line, and the current object is carried along: an ob= line sets it, and the cost lines that
 * follow are charged to it. Names may be shortened to ids, so a table of ids is filled on the way.
 * The sorting waits until the whole profile has been read.
 */
#include "instruction_profile.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

namespace fs = std::filesystem;

// A text shorter than the prefix compares unequal, since compare stops at the text's end.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// GnuTLS is counted with the libraries it does its work in, as OpenSSL's libcrypto is counted with libssl.
bool tls_library(const std::string& name) {
    for (const char* prefix : {"libssl.", "libcrypto.", "libgnutls", "libnettle.", "libhogweed.", "libgmp.",
                               "libtasn1.", "libp11-kit.", "p11-kit-trust.", "libidn2.", "libunistring."}) {
        if (starts_with(name, prefix)) return true;
    }
    return false;
}

bool runtime_library(const std::string& name) {
    // The dot ends the library's name: "libm." takes libm.so.6 but leaves libmvec.so.1 to the
    // other share.
    for (const char* prefix : {"libc.", "libstdc++.", "libm.", "libgcc_s.", "libpthread.", "libdl."}) {
        if (starts_with(name, prefix)) return true;
    }
    return false;
}

fs::path canonical_or_same(const fs::path& path) {
    // With an error code, canonical does not throw for a path that does not exist; the path is
    // then compared as given.
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

// A compressed name: "(id) name" defines id, "(id)" refers to it, a bare name stands alone.
std::string object_name(const std::string& field, std::map<std::string, std::string>& names) {
    if (field.empty() || field[0] != '(') return field;
    const auto close = field.find(')');
    // The id keeps its brackets: "(3) /lib/libssl.so.3" stores the path under "(3)", and a later
    // "(3)" gives it back.
    const std::string id = field.substr(0, close + 1);
    if (close + 1 < field.size()) names[id] = field.substr(field.find_first_not_of(' ', close + 1));
    return names[id];
}

}  // namespace

InstructionShares read_callgrind_profile(const fs::path& profile, const fs::path& executable) {
    std::ifstream in(profile);
    if (!in) throw std::runtime_error("cannot read " + profile.string());
    const fs::path own = canonical_or_same(executable);

    std::map<std::string, std::string> names;
    std::map<std::string, std::uint64_t> by_object;
    std::string object;
    // Costs follow the position columns: one position makes "16 400" count 400, two make "0x10 16
    // 400" do so.
    std::size_t position_columns = 1;
    bool call_cost_next = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (starts_with(line, "positions:")) {
            std::istringstream words(line.substr(10));
            std::string word;
            position_columns = 0;
            while (words >> word) ++position_columns;
        } else if (starts_with(line, "ob=")) {
            object = object_name(line.substr(3), names);
        } else if (starts_with(line, "cob=")) {
            // The name is not needed here, but this line may define an id that a later ob= line
            // only refers to.
            object_name(line.substr(4), names);
        } else if (starts_with(line, "calls=")) {
            call_cost_next = true;
        } else if (std::isdigit(static_cast<unsigned char>(line[0])) || std::strchr("+-*", line[0]) != nullptr) {
            // The line after calls= holds the callee's inclusive cost, which belongs to the callee's own lines.
            if (call_cost_next) {
                call_cost_next = false;
                continue;
            }
            std::istringstream words(line);
            std::vector<std::string> columns;
            std::string word;
            while (words >> word) columns.push_back(word);
            if (columns.size() > position_columns) by_object[object] += std::stoull(columns[position_columns]);
        }
    }

    InstructionShares shares;
    for (const auto& [path, count] : by_object) {
        const std::string name = fs::path(path).filename().string();
        if (starts_with(name, "ld-linux")) {
            shares.loader += count;
        } else if (tls_library(name)) {
            shares.tls += count;
        } else if (runtime_library(name)) {
            shares.runtime += count;
        } else if (!path.empty() && canonical_or_same(path) == own) {
            shares.own += count;
        } else {
            shares.other += count;
        }
    }
    // Callers can divide by the total, as it is never zero on return.
    if (shares.total() == 0) throw std::runtime_error(profile.string() + " holds no instruction counts");
    return shares;
}

}  // namespace bench
