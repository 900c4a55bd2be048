#include "util/spawner.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "util/cancellation.hpp"
#include "util/child_registry.hpp"
#include "util/group_reaper.hpp"
#include "util/message.hpp"

namespace ostrel {
namespace {

// Room for the child's few frames and execvp's search of PATH.
constexpr size_t kChildStack = 256 * 1024;
// The part of the starting thread's stack a child may run on: enough for the
// frames and the search, with execvp's copy of a short argument list (a script
// without "#!" runs through the shell with its arguments copied on the stack).
constexpr size_t kLocalChildStack = 32 * 1024;
constexpr size_t kLocalArgumentRoom = kLocalChildStack / 2;

// The kernel's sigaction, used through the raw call in the child.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    std::uint64_t mask;
};

// What the child needs, prepared by the parent: the child may not allocate, and
// the memory is shared, so `error` is how a failed start reports back.
struct ChildPlan {
    const char* program;
    char* const* argv;
    std::array<int, 2> outputs;
    int nullFd;
    bool ownGroup;
    // Where the child announces its group before it execs; -1 for none.
    int reaperFd;
    // The process whose death kills the child; 0 for none.
    pid_t dieWith;
    volatile int error;
};

// Runs between clone and exec, in this process's memory while the starting thread
// waits: raw system calls only, so that no libc or sanitizer state of the parent
// is touched, and nothing that allocates or locks.
__attribute__((no_sanitize("address", "thread", "undefined"))) int becomeChild(void* arg) {
    auto& plan = *static_cast<ChildPlan*>(arg);
    long err = 0;
    // The parent's handlers would run in its memory: back to the defaults first.
    for (long sig = 1; sig < NSIG; ++sig) {
        KernelSigaction old{};
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof old.mask) != 0) continue;
        const auto handler = reinterpret_cast<std::uintptr_t>(old.handler);
        if (handler == reinterpret_cast<std::uintptr_t>(SIG_IGN) && sig != SIGPIPE) continue;
        if (handler == reinterpret_cast<std::uintptr_t>(SIG_DFL)) continue;
        KernelSigaction dfl{};
        (void)::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    // Killed when the starting thread ends; a parent that ended before this call is
    // caught by comparing the parent's id.
    if (plan.dieWith != 0 &&
        (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::syscall(SYS_getppid) != plan.dieWith)) {
        ::syscall(SYS_exit_group, 127);
    }
    if (plan.ownGroup && ::syscall(SYS_setpgid, 0, 0) != 0) err = errno;
    if (err == 0 && plan.reaperFd >= 0) {
        // Before the program runs: whatever it starts is in a group the reaper knows.
        const auto self = static_cast<pid_t>(::syscall(SYS_getpid));
        while (::syscall(SYS_write, plan.reaperFd, &self, sizeof self) < 0 && errno == EINTR) {
        }
    }
    if (err == 0 && ::syscall(SYS_dup2, plan.nullFd, STDIN_FILENO) < 0) err = errno;
    for (int i = 0; i < 2 && err == 0; ++i) {
        if (plan.outputs[i] >= 0 && ::syscall(SYS_dup2, plan.outputs[i], i + 1) < 0) err = errno;
    }
    if (err == 0) {
        // No child keeps another child's pipe or the reaper's pipe open.
        (void)::syscall(SYS_close_range, 3U, ~0U, 0U);
        std::uint64_t none = 0;
        (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
        ::execvp(plan.program, plan.argv);
        err = errno;
    }
    plan.error = static_cast<int>(err);
    ::syscall(SYS_exit_group, 127);
    return 127;
}

Error startError(const std::string& program, int err) {
    std::string text = Sprintf("cannot start %q: %s", program, std::strerror(err));
    if (err == ENOENT) return Error(std::move(text), ErrNotExist());
    return Error(std::move(text));
}

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone. A sanitizer's wrapper may treat every clone as a
// fork and, in the child, change the state this thread shares with it.
CloneFunction libraryClone() {
    static const CloneFunction clone = [] {
        void* library = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* found = library != nullptr ? ::dlsym(library, "clone") : nullptr;
        return found != nullptr ? reinterpret_cast<CloneFunction>(found) : &::clone;
    }();
    return clone;
}

struct Started {
    pid_t pid = -1;
    int pidfd = -1;
};

// Clones a child that runs `plan` with this thread waiting until it has exec'd
// or given up. Every signal is blocked meanwhile, so none runs a handler in the
// child before it has reset them. The child of a short argument list runs on a
// part of this thread's stack, which waits unused until the exec: no mapping to
// make and unmap, whose unmapping interrupts every processor the process runs on.
// A longer list gets a mapping, so that no copy of it can reach this thread's frames.
Result<Started> cloneChild(const std::string& program, ChildPlan& plan, size_t argc) {
    alignas(64) std::array<char, kLocalChildStack> local;
    char* top = local.data() + local.size();
    void* mapped = nullptr;
    if ((argc + 2) * sizeof(char*) > kLocalArgumentRoom) {
        mapped = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED) return fail(startError(program, errno));
        top = static_cast<char*>(mapped) + kChildStack;
    }
    std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t previous = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, sizeof all);
    constexpr int kFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    Started started;
    const CloneFunction clone = libraryClone();
    started.pid = clone(becomeChild, top, kFlags | CLONE_PIDFD, &plan, &started.pidfd);
    if (started.pid < 0 && errno == EINVAL) {
        started.pidfd = -1;
        started.pid = clone(becomeChild, top, kFlags, &plan);
    }
    const int cloneErr = errno;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
    if (mapped != nullptr) ::munmap(mapped, kChildStack);
    if (started.pid < 0) return fail(startError(program, cloneErr));
    return started;
}

// Starts the program; `reaperFd` and `dieWith` as in ChildPlan. A child whose
// exec failed is reaped here.
Result<Started> spawn(const SpawnRequest& request, bool ownGroup, int reaperFd, pid_t dieWith) {
    auto argv = argvOf(request.program, request.args);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) return fail(startError(request.program, errno));
    ChildPlan plan{request.program.c_str(), argv.data(), request.outputs, nullFd, ownGroup, reaperFd, dieWith, 0};
    auto started = cloneChild(request.program, plan, argv.size() - 1);
    ::close(nullFd);
    if (!started) return started.error();
    if (plan.error == 0) return started;
    int raw = 0;
    while (::waitpid(started->pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (started->pidfd >= 0) ::close(started->pidfd);
    if (reaperFd >= 0) ForgetGroupAcrossDeath(started->pid);
    return fail(startError(request.program, plan.error));
}

}  // namespace

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_) {
    other.pidfd_ = -1;
    other.reaped_ = true;
}

SpawnedChild& SpawnedChild::operator=(SpawnedChild&& other) noexcept {
    if (this == &other) return *this;
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    reaped_ = other.reaped_;
    other.pidfd_ = -1;
    other.reaped_ = true;
    return *this;
}

SpawnedChild::~SpawnedChild() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

Status SpawnedChild::SignalGroup(int sig) const {
    if (reaped_) return fail(Sprintf("process %d has already been waited for", pid_));
    // Unreaped, the leader keeps its id and with it the group's.
    if (::kill(-pid_, sig) == 0) return {};
    const int err = errno;
    return fail(Sprintf("cannot signal process group %d: %s", pid_, std::strerror(err)));
}

Result<int> SpawnedChild::Wait(rusage* usage) {
    if (reaped_) return fail(Sprintf("process %d has already been waited for", pid_));
    reaped_ = true;
    return ChildRegistry::Global().Reap(pid_, usage);
}

Result<SpawnedChild> SpawnChild(const SpawnRequest& request) {
    const int reaperFd = GroupReaperDescriptor();
    int pidfd = -1;
    auto pid = ChildRegistry::Global().StartChild(
        [&]() -> Result<pid_t> {
            auto started = spawn(request, true, reaperFd, ::getpid());
            if (!started) return started.error();
            pidfd = started->pidfd;
            return started->pid;
        },
        true);
    if (!pid) {
        if (is(pid.error(), ErrInterrupted())) {
            return fail(Error(Sprintf("cannot start %q: %s", request.program, ErrInterrupted().text()), pid.error()));
        }
        return pid.error();
    }
    return SpawnedChild(*pid, pidfd);
}

Result<pid_t> SpawnDetached(const SpawnRequest& request) {
    auto started = spawn(request, false, -1, 0);
    if (!started) return started.error();
    if (started->pidfd >= 0) ::close(started->pidfd);
    return started->pid;
}

}  // namespace ostrel
