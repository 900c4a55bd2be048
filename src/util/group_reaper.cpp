#include "util/group_reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace ostrel {
namespace {

// At most this many groups at once; more are not followed.
constexpr size_t kMaxGroups = 4096;

// The helper: only async-signal-safe calls, since it is forked from a process
// whose other threads may hold locks. A positive id adds a group, a negative one
// removes it; end of file means this process is gone.
[[noreturn]] void keepGroups(int fd) {
    std::array<pid_t, kMaxGroups> groups{};
    size_t count = 0;
    for (;;) {
        pid_t message = 0;
        const ssize_t got = ::read(fd, &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) break;
        if (message > 0 && count < groups.size()) {
            groups[count++] = message;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            if (groups[i] != -message) continue;
            groups[i] = groups[--count];
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    _exit(0);
}

class GroupReaper {
public:
    void Send(pid_t message) {
        std::lock_guard lock(mu_);
        if (!started_) start();
        if (fd_ < 0) return;
        while (::write(fd_, &message, sizeof message) < 0 && errno == EINTR) {
        }
    }

private:
    void start() {
        started_ = true;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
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
            return;
        }
        fd_ = fds[1];
    }

    std::mutex mu_;
    bool started_ = false;
    int fd_ = -1;
};

GroupReaper& reaper() {
    static GroupReaper* r = new GroupReaper();  // never destroyed: its pipe must close only with the process
    return *r;
}

}  // namespace

void WatchGroupAcrossDeath(pid_t group) { reaper().Send(group); }

void ForgetGroupAcrossDeath(pid_t group) { reaper().Send(-group); }

}  // namespace ostrel
