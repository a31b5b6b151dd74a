/*
 * Gives the process a network where the exchange port is its own, or a turn on the shared
 * loopback. A claim first tries a new network namespace, through a user namespace if privilege is
 * lacking, and brings its loopback up. Where that fails, the reason goes to the caller's callback
 * and the process queues on a file lock. The namespace steps report failure as text built from
 * errno, with an empty string for success.
 */
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace support {

namespace {

// Must be called before anything else can change errno.
std::string failed_step(const std::string& step) { return step + ": " + std::strerror(errno); }

// The kernel takes each map in one write, so the stream must not split or buffer it.
bool write_whole(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short write counts as failure, since the rest cannot follow in a second one.
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close may change errno, which the caller still needs for its message.
    const int saved = errno;
    close(fd);
    errno = saved;
    return whole;
}

// A new network namespace starts with its loopback down, and nothing could connect there until it
// is up.
std::string bring_loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed_step("socket for loopback");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string result;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        result = failed_step("SIOCGIFFLAGS lo");
    } else {
        // Adds the flag to those just read, so that the others stay as they are.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) result = failed_step("SIOCSIFFLAGS lo");
    }
    close(fd);
    return result;
}

}  // namespace

std::string enter_user_namespace() {
    // Read before unshare: inside the new namespace the ids show as the overflow id until they are
    // mapped. For uid 1000 the map is "1000 1000 1", one id standing for itself.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return failed_step("unshare(CLONE_NEWUSER)");
    // An unprivileged process may map its group only once it has given up setgroups.
    if (!write_whole("/proc/self/setgroups", "deny")) return failed_step("/proc/self/setgroups");
    if (!write_whole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")) {
        return failed_step("/proc/self/uid_map");
    }
    if (!write_whole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        return failed_step("/proc/self/gid_map");
    }
    return {};
}

std::string enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        // Only missing privilege can be cured by a user namespace, whose capabilities let the
        // second unshare through; other errors are final.
        if (errno != EPERM) return failed_step("unshare(CLONE_NEWNET)");
        if (std::string failed = enter_user_namespace(); !failed.empty()) return failed;
        if (unshare(CLONE_NEWNET) != 0) return failed_step("unshare(CLONE_NEWNET) in a user namespace");
    }
    return bring_loopback_up();
}

std::filesystem::path shared_loopback_lock_of(const std::filesystem::path& build_dir) {
    return build_dir / "exchange_port.lock";
}

LoopbackTurn::LoopbackTurn(const std::filesystem::path& lock_file)
    : lock_(open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (lock_.fd() < 0) {
        failure_ = failed_step(lock_file.string());
        return;
    }
    // Waits without limit for the other holders; a signal that interrupts the wait just starts it
    // again.
    while (flock(lock_.fd(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure_ = failed_step("flock " + lock_file.string());
            return;
        }
    }
}

Network claim_network(Network wanted, const std::filesystem::path& lock_file,
                      const std::function<void(const std::string& reason)>& sharing, const std::string& asked) {
    if (wanted == Network::given) return Network::given;
    std::string reason = asked;
    if (wanted == Network::own_namespace) {
        reason = enter_private_network();
        if (reason.empty()) return Network::own_namespace;
    }
    // Called before the wait, which may be long, so the caller can say why it is waiting.
    sharing(reason);
    // Being static, it is made by the first call that gets here and keeps that call's lock file;
    // later calls reuse the same turn.
    static const LoopbackTurn turn(lock_file);
    if (!turn.failure().empty()) throw std::runtime_error(turn.failure());
    return Network::shared_loopback;
}

}  // namespace support
