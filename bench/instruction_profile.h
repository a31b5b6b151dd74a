#pragma once
// Where a program's instructions go, from a callgrind profile: split by the object the code was loaded from.

#include <cstdint>
#include <filesystem>

namespace bench {

struct InstructionShares {
    std::uint64_t loader = 0;   // the dynamic loader
    std::uint64_t tls = 0;      // the TLS library and the libraries it is built on
    std::uint64_t runtime = 0;  // the C and C++ runtime
    std::uint64_t own = 0;      // the program's own executable
    std::uint64_t other = 0;
    std::uint64_t total() const { return loader + tls + runtime + own + other; }
};

// Sums each function's own instructions (not those of its callees) by object. Throws when the profile cannot be read.
InstructionShares read_callgrind_profile(const std::filesystem::path& profile, const std::filesystem::path& executable);

}  // namespace bench
