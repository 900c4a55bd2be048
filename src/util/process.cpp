#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "util/child_registry.hpp"
#include "util/message.hpp"

extern char** environ;

namespace ostrel {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    // The child starts with no blocked signals and the default SIGPIPE action,
    // whatever this process or the spawning thread has set; with `own_group` it
    // leads a process group, so an interrupt can stop it with all it started.
    explicit SpawnAttributes(bool own_group) {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            posix_spawnattr_setpgroup(&attr_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// The read end of one captured stream and where its bytes go.
struct Capture {
    int read_fd = -1;
    int write_fd = -1;
    const OutputSink* sink = nullptr;
};

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

Error start_error(const std::string& program, int err) {
    std::string text = Sprintf("cannot start %q: %s", program, std::strerror(err));
    if (err == ENOENT) return Error(std::move(text), ErrNotExist());
    return Error(std::move(text));
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns with the given captures wired to descriptors 1 and 2; descriptors from
// 3 up are closed in the child so that no child keeps another child's pipe open.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    std::array<Capture, 2>& captures, bool own_group) {
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int i = 0; i < 2; ++i) {
        if (captures[i].write_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), captures[i].write_fd, i + 1);
    }
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    SpawnAttributes attributes(own_group);
    auto argv = argv_of(program, args);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return fail(start_error(program, rc));
    return pid;
}

// Copies every open capture into its sink until all of them reach end of file.
void copy_output(std::array<Capture, 2>& captures) {
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        std::array<pollfd, 2> fds{};
        std::array<Capture*, 2> owners{};
        nfds_t n = 0;
        for (auto& c : captures) {
            if (c.read_fd < 0) continue;
            fds[n] = pollfd{c.read_fd, POLLIN, 0};
            owners[n++] = &c;
        }
        if (n == 0) return;
        if (::poll(fds.data(), n, -1) < 0) {
            if (errno == EINTR) continue;
            for (nfds_t i = 0; i < n; ++i) close_fd(owners[i]->read_fd);
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(owners[i]->read_fd, buffer.data(), buffer.size());
            if (got > 0) {
                (*owners[i]->sink)(std::string_view(buffer.data(), static_cast<size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                close_fd(owners[i]->read_fd);
            }
        }
    }
}

// Reaps through the registry, which forgets the child first, so an interrupt never
// signals an id that a new process may already have.
ExitStatus wait_for(pid_t pid) {
    auto raw = ChildRegistry::Global().Reap(pid);
    if (!raw) return ExitStatus{-1, 0};
    if (WIFSIGNALED(*raw)) return ExitStatus{128 + WTERMSIG(*raw), WTERMSIG(*raw)};
    return ExitStatus{WEXITSTATUS(*raw), 0};
}

}  // namespace

Result<ExitStatus> RunProcess(const ProcessSpec& launch) {
    std::array<Capture, 2> captures{};
    const std::array<const OutputSink*, 2> sinks{&launch.out, &launch.err};
    for (int i = 0; i < 2; ++i) {
        if (!*sinks[i]) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            Error e = NewError("cannot create a pipe for %q: %s", launch.program, std::strerror(errno));
            for (auto& c : captures) {
                close_fd(c.read_fd);
                close_fd(c.write_fd);
            }
            return fail(std::move(e));
        }
        captures[i] = Capture{fds[0], fds[1], sinks[i]};
    }
    auto pid = spawn(launch.program, launch.args, captures, true);
    for (auto& c : captures) close_fd(c.write_fd);
    if (!pid) {
        for (auto& c : captures) close_fd(c.read_fd);
        return fail(pid.error());
    }
    ChildRegistry::Global().AddChild(*pid, true);
    copy_output(captures);
    return wait_for(*pid);
}

Status ExitError(const ExitStatus& status) {
    if (status.success()) return {};
    if (status.signal != 0) return fail(Sprintf("signal: %s", strsignal(status.signal)));
    return fail(Sprintf("exit status %d", status.code));
}

Result<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args) {
    std::array<Capture, 2> inherit{};
    return spawn(program, args, inherit, false);
}

}  // namespace ostrel
