#include "util/group_reaper.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace ostrel {
namespace {

// More than any run starts at once; a group beyond it is not followed.
constexpr size_t kMaxGroups = 65536;
constexpr size_t kHelperStack = 64 * 1024;

struct Helper {
    int readFd;
    pid_t groups[kMaxGroups];
};

// The helper is a process of its own that shares this process's memory, so that
// starting it copies nothing: it touches only its stack and its Helper, and makes
// raw system calls only. Every signal stays blocked in it, so no call of it fails
// with EINTR and writes errno, which it shares with the thread that started it.
// A positive id adds a group, a negative one removes it; end of file means this
// process is gone.
__attribute__((no_sanitize("address", "thread", "undefined"))) int keepGroups(void* arg) {
    auto& helper = *static_cast<Helper*>(arg);
    std::uint64_t all = ~std::uint64_t{0};
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    // Its own group: a terminal's signals for the run do not reach it.
    (void)::syscall(SYS_setpgid, 0, 0);
    // Nothing else of this process stays open in it: a pipe of an adapter starting
    // on another thread would never see its end.
    const auto keep = static_cast<unsigned>(helper.readFd);
    if (keep > 0) (void)::syscall(SYS_close_range, 0U, keep - 1, 0U);
    (void)::syscall(SYS_close_range, keep + 1, ~0U, 0U);
    size_t count = 0;
    for (;;) {
        pid_t message = 0;
        if (::syscall(SYS_read, helper.readFd, &message, sizeof message) != sizeof message) break;
        if (message > 0 && count < kMaxGroups) {
            helper.groups[count++] = message;
            continue;
        }
        // The most recent first: a group usually ends soon after it started.
        for (size_t i = count; i-- > 0;) {
            if (helper.groups[i] != -message) continue;
            helper.groups[i] = helper.groups[--count];
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) (void)::syscall(SYS_kill, -helper.groups[i], SIGKILL);
    ::syscall(SYS_exit_group, 0);
    return 0;
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone: a sanitizer's wrapper would treat it as a fork.
CloneFunction libraryClone() {
    void* library = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* found = library != nullptr ? ::dlsym(library, "clone") : nullptr;
    return found != nullptr ? reinterpret_cast<CloneFunction>(found) : &::clone;
}

int startHelper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Never freed: the helper lives on after this process, until it has done its work.
    void* memory = ::mmap(nullptr, kHelperStack + sizeof(Helper), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    auto* helper = static_cast<Helper*>(static_cast<void*>(static_cast<char*>(memory) + kHelperStack));
    helper->readFd = fds[0];
    // Not SIGCHLD: nobody waits for it, and its end needs no reaping by this process.
    const int pid = libraryClone()(keepGroups, helper, CLONE_VM, helper);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return -1;
    }
    return fds[1];
}

std::once_flag gStarted;
int gDescriptor = -1;  // never closed: the pipe must close only with the process

}  // namespace

void StartGroupReaper() {
    std::call_once(gStarted, [] { gDescriptor = startHelper(); });
}

int GroupReaperDescriptor() {
    StartGroupReaper();
    return gDescriptor;
}

void ForgetGroupAcrossDeath(pid_t group) {
    const int fd = GroupReaperDescriptor();
    if (fd < 0) return;
    const pid_t message = -group;
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

}  // namespace ostrel
