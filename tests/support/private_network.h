#pragma once
// A network of a process's own for whatever it runs on the exchange port, or the machine's loopback taken in turns.
// Linux only: network and user namespaces, and flock.

#include "held_descriptor.h"

#include <filesystem>
#include <functional>
#include <string>

namespace support {

// Moves the calling process, which must have no other thread yet, into a new network namespace whose one interface,
// loopback, is up: a namespace alone where the process may make one, else inside a new user namespace that maps its
// own uid and gid. Returns an empty string, or on failure the step that failed and the system's reason.
std::string enter_private_network();

// Moves the calling process, which must have no other thread yet, into a new user namespace that maps its own uid
// and gid and gives it every capability there. Returns an empty string, or on failure the step and the reason.
std::string enter_user_namespace();

// The file of a build tree on whose lock everything that shares the machine's loopback from that tree takes turns.
std::filesystem::path shared_loopback_lock_of(const std::filesystem::path& build_dir);

// A turn on the machine's shared loopback: waits for the lock on the file and holds it while the object lives (the
// process's children never hold it); failure() says why there is no turn, and is empty while the turn is held.
class LoopbackTurn {
public:
    explicit LoopbackTurn(const std::filesystem::path& lock_file);

    const std::string& failure() const { return failure_; }

private:
    HeldDescriptor lock_;
    std::string failure_;
};

// Where a process runs what it starts on the exchange port.
enum class Network { own_namespace, given, shared_loopback };

// The one claim of a network for a process, made once before it starts anything. own_namespace: a namespace of the
// process's own where one can be made, else the machine's loopback; given: the network the process was started in, as
// it is; shared_loopback: the machine's loopback, for the reason `asked`. Taking the loopback calls sharing(reason)
// and then waits for the turn on the lock file, held until the process ends. Returns the network the process got;
// throws std::runtime_error with the reason when no turn can be had.
Network claim_network(Network wanted, const std::filesystem::path& lock_file,
                      const std::function<void(const std::string& reason)>& sharing, const std::string& asked = "");

}  // namespace support
