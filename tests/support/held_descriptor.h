#pragma once
// A descriptor of the caller's own (a socket, a file, a pipe's end, a lock), closed when its holder goes, however the
// case or the run ends. Linux only.

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace support {

class HeldDescriptor {
public:
    // Holds the descriptor; a negative one (a failed open, say) holds nothing.
    explicit HeldDescriptor(int fd) : fd_(fd) {}
    HeldDescriptor(HeldDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(HeldDescriptor&&) = delete;
    ~HeldDescriptor() {
        if (fd_ >= 0) close(fd_);
    }

    int fd() const { return fd_; }

private:
    int fd_;
};

// The writing end of a pipe whose reading end is closed, where every write fails with EPIPE; nothing when no pipe can
// be made.
inline HeldDescriptor pipe_without_reader() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return HeldDescriptor(-1);
    close(ends[0]);
    return HeldDescriptor(ends[1]);
}

// A pipe whose writing end the caller holds and never writes: its reading end, a program's standard input, say, brings
// nothing and never ends. Both ends hold nothing when no pipe can be made.
struct SilentPipe {
    HeldDescriptor reader;
    HeldDescriptor writer;
};

inline SilentPipe silent_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {HeldDescriptor(-1), HeldDescriptor(-1)};
    return {HeldDescriptor(ends[0]), HeldDescriptor(ends[1])};
}

}  // namespace support
