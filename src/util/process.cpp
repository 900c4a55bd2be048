#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "util/child_registry.hpp"
#include "util/group_reaper.hpp"
#include "util/message.hpp"
#include "util/process_usage.hpp"
#include "util/spawner.hpp"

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

// Copies every open capture into its sink until all of them reach end of file,
// or until, after the child (watched through `childFd`, -1 for none) exited,
// nothing arrived for `linger`: then the captures are closed and the result is true.
// `settled` (may be empty) is called as LaunchRequest says.
bool copyOutput(std::array<Capture, 2>& captures, int childFd, std::chrono::milliseconds linger,
                const std::function<void()>& settled) {
    using Clock = std::chrono::steady_clock;
    // Not zeroed: only what read() wrote is ever looked at.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
    std::optional<Clock::time_point> deadline;
    bool unsettled = false;  // output was given and not settled since `givenSince`
    Clock::time_point givenSince{};
    const auto settle = [&] {
        if (unsettled && settled) settled();
        unsettled = false;
    };
    for (;;) {
        std::array<pollfd, 3> fds{};
        std::array<Capture*, 2> owners{};
        nfds_t n = 0;
        for (auto& c : captures) {
            if (c.read_fd < 0) continue;
            fds[n] = pollfd{c.read_fd, POLLIN, 0};
            owners[n++] = &c;
        }
        if (n == 0) {
            settle();
            return false;
        }
        const nfds_t pipes = n;
        if (childFd >= 0 && !deadline) fds[n++] = pollfd{childFd, POLLIN, 0};
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                for (nfds_t i = 0; i < pipes; ++i) closeFd(owners[i]->read_fd);
                settle();
                return true;
            }
            timeout = static_cast<int>(left);
        }
        if (unsettled && Clock::now() - givenSince >= kOutputBatch) settle();
        if (unsettled && (timeout < 0 || timeout > kOutputPause.count()))
            timeout = static_cast<int>(kOutputPause.count());
        const int ready = ::poll(fds.data(), n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            for (nfds_t i = 0; i < pipes; ++i) closeFd(owners[i]->read_fd);
            settle();
            return false;
        }
        if (ready == 0) settle();
        if (n > pipes && fds[pipes].revents != 0) deadline = Clock::now() + linger;
        for (nfds_t i = 0; i < pipes; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(owners[i]->read_fd, buffer.get(), kChunkSize);
            if (got > 0) {
                // Output still arriving is read on: only a silent holder is given up,
                // never the rest of what a slow reader has not caught up with.
                if (deadline) deadline = Clock::now() + linger;
                if (!unsettled) {
                    unsettled = true;
                    givenSince = Clock::now();
                }
                (*owners[i]->sink)(std::string_view(buffer.get(), static_cast<size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                closeFd(owners[i]->read_fd);
            }
        }
    }
}

// Counts what the child cost for its owner before its status is taken apart.
ExitStatus exitStatusOf(const Result<int>& raw, const std::string& owner, const rusage& usage) {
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
    auto child = SpawnChild(SpawnRequest{launch.program, launch.args, {captures[0].write_fd, captures[1].write_fd}});
    for (auto& c : captures) closeFd(c.write_fd);
    if (!child) {
        for (auto& c : captures) closeFd(c.read_fd);
        return child.error();
    }
    if (launch.started) launch.started(child->Pid());
    const bool held = copyOutput(captures, child->Pidfd(), kOutputLinger, launch.settled);
    rusage usage{};
    auto raw = child->Wait(&usage);
    ExitStatus status = exitStatusOf(raw, launch.owner, usage);
    status.outputHeld = held;
    if (::kill(-child->Group(), 0) == 0) {
        ChildRegistry::Global().AddLeftoverGroup(child->Group(), launch.owner);
    } else {
        ForgetGroupAcrossDeath(child->Group());
    }
    return status;
}

Status ExitError(const ExitStatus& status) {
    if (status.Success()) return {};
    if (status.signal != 0) return fail(Sprintf("signal: %s", strsignal(status.signal)));
    return fail(Sprintf("exit status %d", status.code));
}

Result<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args) {
    return SpawnDetached(SpawnRequest{program, args, {-1, -1}});
}

}  // namespace ostrel
