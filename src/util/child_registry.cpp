/*
 * Tracks child processes, leftover process groups and files under one mutex, so that they can be
 * signalled or removed together. A child enters through AddChild or StartChild and leaves through
 * Reap, which waits without holding the lock so that other threads can signal the child meanwhile.
 * Groups that outlive their leader are handed over with AddLeftoverGroup and ended by
 * StopLeftoverGroups. The order of forgetting and reaping matters throughout, because a process id
 * may be reused once it is reaped.
 */
#include "util/child_registry.hpp"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/cancellation.hpp"
#include "util/group_reaper.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

// Whether a process of the group still runs. Ended ones are left out: they may
// wait as zombies for a parent that does not reap them.
bool groupHasMembers(pid_t group) {
    // Signal 0 delivers nothing and only tests whether the group exists. EPERM means that it
    // exists but may not be signalled, so the scan goes on; zombies also count as existing, which
    // is why /proc is read at all.
    if (::kill(-group, 0) != 0 && errno != EPERM) return false;
    DIR* proc = ::opendir("/proc");
    // Without /proc zombies cannot be told from running processes, so the group is taken to be
    // alive.
    if (proc == nullptr) return true;
    bool found = false;
    while (dirent* d = ::readdir(proc)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
        std::string line;
        // A process may end between the directory read and this one, so an unreadable entry is
        // skipped.
        if (!std::getline(stat, line)) continue;
        // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold anything but ends at the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        // From "42 (sh) S 1 40 ..." this reads state 'S', parent 1 and group 40.
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG a child that still runs gives success and leaves `si_pid` at 0, hence the
    // zeroed `info` and the comparison below. ECHILD, no such child to wait for, counts as ended.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

}  // namespace

ChildRegistry& ChildRegistry::Global() {
    static ChildRegistry registry;
    return registry;
}

void ChildRegistry::AddChild(pid_t pid, bool ownGroup) {
    std::lock_guard lock(mutex_);
    children_.insert(ChildProcess{pid, ownGroup});
}

Result<pid_t> ChildRegistry::StartChild(const std::function<Result<pid_t>()>& start, bool ownGroup) {
    std::lock_guard lock(mutex_);
    if (CancellationRequested()) return fail(ErrInterrupted());
    // `start` runs with the mutex held, and the mutex is not recursive, so it must not call back
    // into this registry.
    auto pid = start();
    if (pid) children_.insert(ChildProcess{*pid, ownGroup});
    return pid;
}

void ChildRegistry::ForgetChild(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [pid](const ChildProcess& c) { return c.pid == pid; });
}

std::vector<ChildProcess> ChildRegistry::Children() const {
    std::lock_guard lock(mutex_);
    return {children_.begin(), children_.end()};
}

Result<int> ChildRegistry::Reap(pid_t pid, rusage* usage) {
    siginfo_t info{};
    // WNOWAIT blocks until the child has ended but leaves it a zombie, so its id stays taken while
    // it is still registered.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            int err = errno;
            // The id is dropped on failure too, or later signals would go to a process this
            // registry can no longer wait for.
            ForgetChild(pid);
            return fail(Sprintf("cannot wait for process %d: %s", pid, std::strerror(err)));
        }
    }
    // Must come before wait4: once that reaps the child, the id may belong to another process, and
    // a concurrent SignalChild or SignalAll would hit it.
    ForgetChild(pid);
    int raw = 0;
    while (::wait4(pid, &raw, 0, usage) < 0) {
        if (errno != EINTR) return fail(Sprintf("cannot wait for process %d: %s", pid, std::strerror(errno)));
    }
    return raw;
}

bool ChildRegistry::SignalChild(pid_t pid, int sig) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : children_) {
        if (c.pid != pid) continue;
        // If the group cannot be signalled, for instance because it does not exist yet, the child
        // alone is signalled below. The result tells that the child was registered, not that the
        // signal arrived.
        if (c.ownGroup && ::kill(-c.pid, sig) == 0) return true;
        ::kill(c.pid, sig);
        return true;
    }
    return false;
}

void ChildRegistry::SignalAll(int sig) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : children_) {
        // A group whose leader is already gone may still hold its descendants.
        if (c.ownGroup && ::kill(-c.pid, sig) == 0) continue;
        ::kill(c.pid, sig);
    }
    for (const auto& [group, owner] : leftoverGroups_) ::kill(-group, sig);
}

void ChildRegistry::AddLeftoverGroup(pid_t group, std::string owner) {
    std::lock_guard lock(mutex_);
    leftoverGroups_.insert_or_assign(group, std::move(owner));
}

std::vector<std::string> ChildRegistry::StopLeftoverGroups(std::chrono::milliseconds grace) {
    std::map<pid_t, std::string> groups;
    {
        std::lock_guard lock(mutex_);
        // Taking the groups out under the lock lets the grace period pass without holding it. A
        // group added meanwhile stays for the next call.
        groups.swap(leftoverGroups_);
    }
    // Keeps every group id, since `groups` shrinks as groups end and the final loop needs them
    // all.
    std::vector<pid_t> all;
    all.reserve(groups.size());
    for (const auto& [group, owner] : groups) all.push_back(group);
    std::erase_if(groups, [](const auto& g) { return !groupHasMembers(g.first); });
    std::set<std::string> owners;
    for (const auto& [group, owner] : groups) {
        // Recorded before the wait, so owners of groups that end in time are returned as well; the
        // set lists an owner of several groups once.
        owners.insert(owner);
        ::kill(-group, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    constexpr std::chrono::milliseconds kPoll{20};
    // Ends as soon as no group has members, so `grace` is an upper limit and not a fixed delay. A
    // zero grace skips the loop and goes straight to SIGKILL.
    while (!groups.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        std::erase_if(groups, [](const auto& g) { return !groupHasMembers(g.first); });
    }
    for (const auto& [group, owner] : groups) ::kill(-group, SIGKILL);
    for (pid_t group : all) ForgetGroupAcrossDeath(group);
    return {owners.begin(), owners.end()};
}

std::vector<ChildProcess> ChildRegistry::Running() const {
    std::lock_guard lock(mutex_);
    std::vector<ChildProcess> out;
    for (const auto& c : children_) {
        if (!hasEnded(c.pid)) out.push_back(c);
    }
    return out;
}

void ChildRegistry::AddFile(std::string path) {
    std::lock_guard lock(mutex_);
    files_.insert(std::move(path));
}

void ChildRegistry::ForgetFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

std::vector<std::string> ChildRegistry::Files() const {
    std::lock_guard lock(mutex_);
    return {files_.begin(), files_.end()};
}

std::vector<std::string> ChildRegistry::RemoveFiles() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> left;
    for (const auto& path : files_) {
        // A file that is already gone counts as removed, so ENOENT is not reported.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) left.push_back(path);
    }
    // Paths that failed are forgotten too; the returned list is then the only record of them.
    files_.clear();
    return left;
}

ScopedFileRegistration::ScopedFileRegistration(ChildRegistry& registry, std::string path)
    : registry_(registry), path_(std::move(path)) {
    // The guard keeps a reference, so the registry must outlive it.
    registry_.AddFile(path_);
}

ScopedFileRegistration::~ScopedFileRegistration() { registry_.ForgetFile(path_); }

}  // namespace ostrel
