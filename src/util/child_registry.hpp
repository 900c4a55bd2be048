// What an interrupt must clean up: the running child processes and the files
// that may hold secrets. Process-wide and safe to use from any thread.
//
// A registered child must stay unreaped while it is registered, or its id could
// be reused by an unrelated process before it is forgotten: runners wait for
// their child with Reap(), which forgets it before reaping it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel {

struct ChildProcess {
    pid_t pid = -1;
    // The child leads a process group of its own, so signals go to the whole group
    // and reach what it started in turn.
    bool ownGroup = false;
    friend auto operator<=>(const ChildProcess&, const ChildProcess&) = default;
};

class ChildRegistry {
public:
    // The registry of this process.
    static ChildRegistry& Global();

    void AddChild(pid_t pid, bool ownGroup);
    // Runs `start` and registers the child it started, unless cancellation was
    // requested: then nothing starts and the result wraps ErrInterrupted(). Holding
    // the registry meanwhile, an interrupt that requests cancellation and then
    // signals every child cannot miss a child started at the same moment.
    Result<pid_t> StartChild(const std::function<Result<pid_t>()>& start, bool ownGroup);
    void ForgetChild(pid_t pid);
    std::vector<ChildProcess> Children() const;

    // Waits until the child has ended, forgets it, then reaps it: the raw wait
    // status, and the kernel's accounting of it in `usage` when given. Fails only
    // when the id is not a child of this process.
    Result<int> Reap(pid_t pid, rusage* usage = nullptr);

    // Sends `sig` to every registered child (to its group when it leads one) and
    // to every leftover group while holding the registry, so no child is reaped
    // and replaced in between.
    void SignalAll(int sig) const;
    // Sends `sig` to the registered child `pid` (to its group when it leads one);
    // false when it is no longer registered, so a reaped id is never signalled.
    bool SignalChild(pid_t pid, int sig) const;

    // A process group whose leader was reaped while processes it started remained;
    // `owner` says who the leader ran for.
    void AddLeftoverGroup(pid_t group, std::string owner);
    // SIGTERM to every leftover group that still has members, up to `grace` for
    // them to end, then SIGKILL to those still there. Forgets them all and returns
    // the owners of the groups that had members, each once.
    std::vector<std::string> StopLeftoverGroups(std::chrono::milliseconds grace);
    // The registered children that have not ended yet (ended ones stay unreaped).
    std::vector<ChildProcess> Running() const;

    void AddFile(std::string path);
    void ForgetFile(const std::string& path);
    std::vector<std::string> Files() const;
    // Removes every registered file that still exists and forgets them all; the
    // paths that could not be removed.
    std::vector<std::string> RemoveFiles();

private:
    mutable std::mutex mutex_;
    std::set<ChildProcess> children_;
    std::map<pid_t, std::string> leftoverGroups_;
    std::set<std::string> files_;
};

// Registers a file for the scope of the guard: forgotten again when it ends, so
// a file that its owner removed itself is not removed a second time by path.
class ScopedFileRegistration {
public:
    ScopedFileRegistration(ChildRegistry& registry, std::string path);
    ~ScopedFileRegistration();
    ScopedFileRegistration(const ScopedFileRegistration&) = delete;
    ScopedFileRegistration& operator=(const ScopedFileRegistration&) = delete;

private:
    ChildRegistry& registry_;
    std::string path_;
};

}  // namespace ostrel
