#include "util/group_reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace ostrel {
namespace {

// The helper: after fork in a process that may have other threads, so it
// allocates only here, before its loop, and calls nothing that may lock after.
// A positive id adds a group, a negative one removes it; end of file means this
// process is gone.
[[noreturn]] void keepGroups(int fd) {
    // More than any run starts at once; a group beyond it is not followed.
    constexpr size_t kMaxGroups = 65536;
    static pid_t groups[kMaxGroups];
    size_t count = 0;
    for (;;) {
        pid_t message = 0;
        const ssize_t got = ::read(fd, &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) break;
        if (message > 0 && count < kMaxGroups) {
            groups[count++] = message;
            continue;
        }
        // The most recent first: a group usually ends soon after it started.
        for (size_t i = count; i-- > 0;) {
            if (groups[i] != -message) continue;
            groups[i] = groups[--count];
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    _exit(0);
}

int startHelper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing else of this process stays open in the helper: a pipe of an
        // adapter starting on another thread would never see its end.
        const unsigned keep = static_cast<unsigned>(fds[0]);
        if (keep > 0) ::close_range(0, keep - 1, 0);
        ::close_range(keep + 1, ~0U, 0);
        // Its own group and no terminal signals: an interrupt of the run must
        // not end it before it has done its work.
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        keepGroups(fds[0]);
    }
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
