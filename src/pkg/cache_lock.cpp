#include "pkg/cache_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {

namespace {

// Locks this process holds, for WaitForCacheRelease; apart from the table's mutex,
// which is held while waiting for another process.
std::mutex gReleaseMutex;
std::condition_variable gReleased;
int gLiveLocks = 0;

constexpr const char* kLockFileName = ".lock";

std::mutex gTableMutex;
// Weak so that the lock goes when its last hold does.
std::map<std::string, std::weak_ptr<CacheLock::Shared>> gHeld;

Error lockError(const std::string& op, const std::string& path, int err) { return OsError(op, path, err); }

void announce(const std::string& path, const CacheLockWaitNotice& notice) {
    const std::string message = CacheLockWaitMessage(path);
    if (notice) {
        notice(message);
    } else {
        log::Info("%s", message);
    }
}

int flockRetrying(int fd, int op) {
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Locks the file at `path`, waiting when needed. A lock file that was replaced
// while we waited (its directory removed and made again) locks nothing the
// others see, so the lock is taken again on the file now at that path.
Result<int> lockFile(const std::string& path, CacheLockMode mode, const CacheLockWaitNotice& notice) {
    const int op = mode == CacheLockMode::Exclusive ? LOCK_EX : LOCK_SH;
    bool announced = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return fail(lockError("open", path, errno));
        int err = flockRetrying(fd, op | LOCK_NB);
        if (err == EWOULDBLOCK) {
            if (!announced) announce(path, notice);
            announced = true;
            err = flockRetrying(fd, op);
        }
        if (err != 0) {
            ::close(fd);
            return fail(lockError("flock", path, err));
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            return fd;
        }
        ::close(fd);
    }
}

}  // namespace

// One per lock file and process: the descriptor and the mode it is locked in.
struct CacheLock::Shared {
    int fd = -1;
    CacheLockMode mode = CacheLockMode::Shared;
    Shared(int lockedFd, CacheLockMode lockedMode) : fd(lockedFd), mode(lockedMode) {
        std::lock_guard lock(gReleaseMutex);
        ++gLiveLocks;
    }
    ~Shared() {
        ::close(fd);
        {
            std::lock_guard lock(gReleaseMutex);
            --gLiveLocks;
        }
        gReleased.notify_all();
    }
};

bool WaitForCacheRelease(std::chrono::milliseconds limit) {
    std::unique_lock lock(gReleaseMutex);
    return gReleased.wait_for(lock, limit, [] { return gLiveLocks == 0; });
}

std::string CacheLockWaitMessage(const std::string& lockPath) {
    return Sprintf("Waiting for another ostrel-cli process to release the package cache lock %q", lockPath);
}

Result<CacheLock> CacheLock::Acquire(const std::string& cacheDir, CacheLockMode mode,
                                     const CacheLockWaitNotice& notice) {
    if (auto made = MakeDirs(cacheDir, 0750); !made) return fail(made.error());
    const std::string path = JoinPath(cacheDir, kLockFileName);

    std::unique_lock table(gTableMutex);
    if (auto held = gHeld[path].lock()) {
        if (mode == CacheLockMode::Exclusive && held->mode == CacheLockMode::Shared) {
            if (int err = flockRetrying(held->fd, LOCK_EX | LOCK_NB); err == EWOULDBLOCK) {
                announce(path, notice);
                err = flockRetrying(held->fd, LOCK_EX);
                if (err != 0) return fail(lockError("flock", path, err));
            } else if (err != 0) {
                return fail(lockError("flock", path, err));
            }
            held->mode = CacheLockMode::Exclusive;
        }
        return CacheLock(std::move(held));
    }
    auto fd = lockFile(path, mode, notice);
    if (!fd) return fail(fd.error());
    auto shared = std::make_shared<Shared>(*fd, mode);
    gHeld[path] = shared;
    return CacheLock(std::move(shared));
}

CacheLock::~CacheLock() {
    if (!shared_) return;  // moved from
    // The table's lock orders the last release before any new hold of the same file.
    std::lock_guard table(gTableMutex);
    shared_.reset();
}

CacheLockMode CacheLock::HeldMode() const {
    std::lock_guard table(gTableMutex);
    return shared_ ? shared_->mode : CacheLockMode::Shared;
}

}  // namespace ostrel::pkg
