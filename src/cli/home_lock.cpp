#include "cli/home_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::cli {

namespace {

// A record lock rather than flock: the kernel tells who holds it (F_GETLK), so
// the message can name the other run without reading what it wrote.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

Error inUse(const std::string& home, pid_t pid) {
    return Error(Sprintf("home directory %s is in use by another run (pid %d); give each concurrent run its own --home",
                         home, static_cast<long long>(pid)));
}

// The pid in the file, for people looking at a home; the lock is what counts.
void notePid(int fd) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
}

}  // namespace

bool RunHoldsHome(const std::vector<std::string>& options) {
    const auto given = [&](std::string_view word) { return std::ranges::find(options, word) != options.end(); };
    if (given("--plan") || given("--schema")) return false;
    const bool packageWork = given("--install") || given("--update") || given("--use") || given("--purge");
    const bool runsWork = given("--stage") || given("--input");
    return runsWork || !packageWork;
}

Result<HomeLock> HomeLock::Acquire(const std::string& home) {
    const std::string path = JoinPath(home, kHomeLockFileName);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(OsError("open", path, errno));
    HomeLock lock(fd);
    // The holder may end between the two calls; then the lock is free to take.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock wanted = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &wanted) == 0) {
            notePid(fd);
            return lock;
        }
        if (errno == EINTR) continue;
        if (errno != EACCES && errno != EAGAIN) return fail(OsError("lock", path, errno));
        struct flock holder = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &holder) != 0) return fail(OsError("lock", path, errno));
        if (holder.l_type != F_UNLCK) return fail(inUse(home, holder.l_pid));
    }
    return fail(OsError("lock", path, EAGAIN));
}

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HomeLock::~HomeLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ostrel::cli
