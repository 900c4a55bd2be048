#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "util/cancellation.hpp"
#include "util/child_registry.hpp"
#include "util/group_reaper.hpp"
#include "util/message.hpp"
#include "util/process_usage.hpp"

namespace ostrel {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

// The read end of one captured stream and where its bytes go.
struct Capture {
    int read_fd = -1;
    int write_fd = -1;
    const OutputSink* sink = nullptr;
};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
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

// Everything the child does between fork and exec: only async-signal-safe calls,
// since other threads of this process may hold locks the child would inherit.
struct ChildSetup {
    const char* program;
    char* const* argv;
    std::array<int, 2> outputs;  // -1: keep this process's stream
    int null_fd;
    int report_fd;  // receives errno when exec fails
    bool own_group;
    pid_t die_with;  // 0: outlive this process
};

[[noreturn]] void becomeChild(const ChildSetup& setup) {
    int err = 0;
    // The kernel kills the child when the thread that forked it ends; a parent
    // that ended before this call is caught by comparing the parent's id.
    if (setup.die_with != 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.die_with)) {
        _exit(127);
    }
    if (setup.own_group && ::setpgid(0, 0) != 0) err = errno;
    if (err == 0 && ::dup2(setup.null_fd, STDIN_FILENO) < 0) err = errno;
    for (int i = 0; i < 2 && err == 0; ++i) {
        if (setup.outputs[i] >= 0 && ::dup2(setup.outputs[i], i + 1) < 0) err = errno;
    }
    if (err == 0) {
        // No child keeps another child's pipe open; the report pipe closes on exec.
        const unsigned report = static_cast<unsigned>(setup.report_fd);
        if (report > 3) ::close_range(3, report - 1, 0);
        ::close_range(report + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(setup.program, setup.argv);
        err = errno;
    }
    (void)!::write(setup.report_fd, &err, sizeof err);
    _exit(127);
}

// Forks and execs with the given captures wired to descriptors 1 and 2; the exec
// error, if any, comes back through a pipe that closes on a successful exec.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, std::array<Capture, 2>& captures,
                    bool ownGroup, bool dieWithCaller) {
    auto argv = argvOf(program, args);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) return fail(startError(program, errno));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(nullFd);
        return fail(startError(program, err));
    }
    const ChildSetup setup{program.c_str(),
                           argv.data(),
                           {captures[0].write_fd, captures[1].write_fd},
                           nullFd,
                           report[1],
                           ownGroup,
                           dieWithCaller ? ::getpid() : 0};
    const pid_t pid = ::fork();
    if (pid == 0) becomeChild(setup);
    const int forkErr = errno;
    ::close(nullFd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail(startError(program, forkErr));
    }
    // Also here, so the group exists before anyone signals it.
    if (ownGroup) (void)::setpgid(pid, pid);
    int execErr = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got <= 0) return pid;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(startError(program, execErr));
}

// Copies every open capture into its sink until all of them reach end of file,
// or until, after the child (watched through `childFd`, -1 for none) exited,
// nothing arrived for `linger`: then the captures are closed and the result is true.
bool copyOutput(std::array<Capture, 2>& captures, int childFd, std::chrono::milliseconds linger) {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(kChunkSize);
    std::optional<Clock::time_point> deadline;
    for (;;) {
        std::array<pollfd, 3> fds{};
        std::array<Capture*, 2> owners{};
        nfds_t n = 0;
        for (auto& c : captures) {
            if (c.read_fd < 0) continue;
            fds[n] = pollfd{c.read_fd, POLLIN, 0};
            owners[n++] = &c;
        }
        if (n == 0) return false;
        const nfds_t pipes = n;
        if (childFd >= 0 && !deadline) fds[n++] = pollfd{childFd, POLLIN, 0};
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                for (nfds_t i = 0; i < pipes; ++i) closeFd(owners[i]->read_fd);
                return true;
            }
            timeout = static_cast<int>(left);
        }
        if (::poll(fds.data(), n, timeout) < 0) {
            if (errno == EINTR) continue;
            for (nfds_t i = 0; i < pipes; ++i) closeFd(owners[i]->read_fd);
            return false;
        }
        if (n > pipes && fds[pipes].revents != 0) deadline = Clock::now() + linger;
        for (nfds_t i = 0; i < pipes; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(owners[i]->read_fd, buffer.data(), buffer.size());
            if (got > 0) {
                // Output still arriving is read on: only a silent holder is given up,
                // never the rest of what a slow reader has not caught up with.
                if (deadline) deadline = Clock::now() + linger;
                (*owners[i]->sink)(std::string_view(buffer.data(), static_cast<size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                closeFd(owners[i]->read_fd);
            }
        }
    }
}

// A descriptor that becomes readable when the child exits; -1 where the kernel
// has none, and the output is then read to its end as before.
int watchChild(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Reaps through the registry, which forgets the child first, so an interrupt never
// signals an id that a new process may already have.
ExitStatus waitFor(pid_t pid, const std::string& owner) {
    rusage usage{};
    auto raw = ChildRegistry::Global().Reap(pid, &usage);
    if (!raw) return ExitStatus{-1, 0};
    AddProcessUsage(owner, usage);
    if (WIFSIGNALED(*raw)) return ExitStatus{128 + WTERMSIG(*raw), WTERMSIG(*raw)};
    return ExitStatus{WEXITSTATUS(*raw), 0};
}

}  // namespace

Result<ExitStatus> RunProcess(const LaunchRequest& launch) {
    std::array<Capture, 2> captures{};
    const std::array<const OutputSink*, 2> sinks{&launch.out, &launch.err};
    for (int i = 0; i < 2; ++i) {
        if (!*sinks[i]) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            Error e = NewError("cannot create a pipe for %q: %s", launch.program, std::strerror(errno));
            for (auto& c : captures) {
                closeFd(c.read_fd);
                closeFd(c.write_fd);
            }
            return fail(std::move(e));
        }
        captures[i] = Capture{fds[0], fds[1], sinks[i]};
    }
    auto pid = ChildRegistry::Global().StartChild(
        [&] { return spawn(launch.program, launch.args, captures, true, true); }, true);
    for (auto& c : captures) closeFd(c.write_fd);
    if (!pid) {
        for (auto& c : captures) closeFd(c.read_fd);
        if (is(pid.error(), ErrInterrupted())) {
            return fail(Error(Sprintf("cannot start %q: %s", launch.program, ErrInterrupted().text()), pid.error()));
        }
        return pid.error();
    }
    WatchGroupAcrossDeath(*pid);
    if (launch.started) launch.started(*pid);
    int childFd = watchChild(*pid);
    const bool held = copyOutput(captures, childFd, kOutputLinger);
    closeFd(childFd);
    ExitStatus status = waitFor(*pid, launch.owner);
    status.outputHeld = held;
    if (::kill(-*pid, 0) == 0) {
        ChildRegistry::Global().AddLeftoverGroup(*pid, launch.owner);
    } else {
        ForgetGroupAcrossDeath(*pid);
    }
    return status;
}

Status ExitError(const ExitStatus& status) {
    if (status.Success()) return {};
    if (status.signal != 0) return fail(Sprintf("signal: %s", strsignal(status.signal)));
    return fail(Sprintf("exit status %d", status.code));
}

Result<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args) {
    std::array<Capture, 2> inherit{};
    return spawn(program, args, inherit, false, false);
}

}  // namespace ostrel
