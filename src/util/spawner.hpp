// Starts programs without copying this process: a child shares this process's
// memory until it execs (clone with CLONE_VM | CLONE_VFORK), so a start costs the
// same whatever this process holds, and only the starting thread waits for it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel {

struct SpawnRequest {
    // Found through PATH when it has no '/'.
    std::string program;
    // The arguments after the program name.
    std::vector<std::string> args;
    // The descriptors that become the child's 1 and 2; -1 keeps this process's.
    // Standard input is /dev/null.
    std::array<int, 2> outputs{-1, -1};
};

// A started child that leads a process group of its own. It is registered with the
// ChildRegistry (so an interrupt stops it) and its group with the group reaper (so it
// is killed when this process dies, even by SIGKILL) before it runs any of its
// program; the kernel kills it when the starting thread ends. Only its owner reaps
// it, so its ids stay its own until Wait(). Move-only; closes its pidfd.
class SpawnedChild {
public:
    SpawnedChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    SpawnedChild(SpawnedChild&& other) noexcept;
    SpawnedChild& operator=(SpawnedChild&& other) noexcept;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild();

    pid_t Pid() const { return pid_; }
    // The child's process group: its own id.
    pid_t Group() const { return pid_; }
    // Readable once the child has ended; -1 where the kernel gives no pidfd.
    int Pidfd() const { return pidfd_; }

    // Sends `sig` to the child's group: the child and what it started. Fails
    // after Wait(), when the id may name someone else's group.
    Status SignalGroup(int sig) const;
    // Waits until the child has ended, forgets it in the registry, reaps it: the
    // raw wait status, and what it cost in `usage` when given. Its group may still
    // hold what it started.
    Result<int> Wait(rusage* usage = nullptr);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

// Starts a registered child as above, unless cancellation was requested: then
// nothing starts and the result wraps ErrInterrupted(). Fails with the reason
// exec gave when the program cannot be started (a missing one wraps ErrNotExist()).
Result<SpawnedChild> SpawnChild(const SpawnRequest& request);

// Starts the program in this process's group, unregistered and unwatched: it may
// outlive this process, and the caller reaps it.
Result<pid_t> SpawnDetached(const SpawnRequest& request);

}  // namespace ostrel
