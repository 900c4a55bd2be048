#include "util/child_registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/message.hpp"

namespace ostrel {

namespace {

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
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

void ChildRegistry::ForgetChild(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [pid](const ChildProcess& c) { return c.pid == pid; });
}

std::vector<ChildProcess> ChildRegistry::Children() const {
    std::lock_guard lock(mutex_);
    return {children_.begin(), children_.end()};
}

Result<int> ChildRegistry::Reap(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ForgetChild(pid);
            return fail(Sprintf("cannot wait for process %d: %s", pid, std::strerror(err)));
        }
    }
    ForgetChild(pid);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return fail(Sprintf("cannot wait for process %d: %s", pid, std::strerror(errno)));
    }
    return raw;
}

void ChildRegistry::SignalAll(int sig) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : children_) {
        // A group whose leader is already gone may still hold its descendants.
        if (c.ownGroup && ::kill(-c.pid, sig) == 0) continue;
        ::kill(c.pid, sig);
    }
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
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) left.push_back(path);
    }
    files_.clear();
    return left;
}

ScopedFileRegistration::ScopedFileRegistration(ChildRegistry& registry, std::string path)
    : registry_(registry), path_(std::move(path)) {
    registry_.AddFile(path_);
}

ScopedFileRegistration::~ScopedFileRegistration() { registry_.ForgetFile(path_); }

}  // namespace ostrel
