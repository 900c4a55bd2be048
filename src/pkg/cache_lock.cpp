#include "pkg/cache_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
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

bool notWritable(int err) { return err == EACCES || err == EROFS || err == EPERM; }

Error cannotChange(const std::string& why) { return Error(Sprintf("the package cache cannot be changed: %s", why)); }

// The lock file opened for locking, and why it could not be opened for writing.
struct OpenedLock {
    int fd = -1;
    std::string readOnlyReason;
};

// A reader of a cache it may not write opens the lock file read-only (flock
// needs no write access), and locks nothing (-1) when the file is not there and
// cannot be made: nobody can change such a cache anyway.
Result<OpenedLock> openLockFile(const std::string& path, CacheLockMode mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return OpenedLock{fd, ""};
    const int err = errno;
    if (!notWritable(err)) return fail(lockError("open", path, err));
    const std::string why = lockError("open", path, err).text();
    if (mode == CacheLockMode::Exclusive) return fail(cannotChange(why));
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) return OpenedLock{fd, why};
    if (errno != ENOENT) return fail(lockError("open", path, errno));
    log::Debug("reading the package cache without a lock: %s", why);
    return OpenedLock{-1, why};
}

// Locks the file at `path`, waiting when needed. A lock file that was replaced
// while we waited (its directory removed and made again) locks nothing the
// others see, so the lock is taken again on the file now at that path.
Result<OpenedLock> lockFile(const std::string& path, CacheLockMode mode, const CacheLockWaitNotice& notice) {
    const int op = mode == CacheLockMode::Exclusive ? LOCK_EX : LOCK_SH;
    bool announced = false;
    for (;;) {
        auto opened = openLockFile(path, mode);
        if (!opened || opened->fd < 0) return opened;
        int fd = opened->fd;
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
        struct stat held {
        }, now{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            return opened;
        }
        ::close(fd);
    }
}

}  // namespace

// One per lock file and process: the descriptor and the mode it is locked in.
struct CacheLock::Shared {
    int fd = -1;  // none for a cache that cannot be written and has no lock file
    CacheLockMode mode = CacheLockMode::Shared;
    std::string readOnlyReason;  // why the lock file is not open for writing, if it is not
    Shared(int lockedFd, CacheLockMode lockedMode, std::string reason = "")
        : fd(lockedFd), mode(lockedMode), readOnlyReason(std::move(reason)) {
        std::lock_guard lock(gReleaseMutex);
        ++gLiveLocks;
    }
    ~Shared() {
        if (fd >= 0) ::close(fd);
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

bool IsBelowReadOnlyDir(const std::string& path) {
    std::filesystem::path dir(path);
    std::error_code ec;
    while (!std::filesystem::exists(dir, ec) && dir.has_parent_path() && dir != dir.parent_path())
        dir = dir.parent_path();
    return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK) != 0;
}

std::string CacheLockWaitMessage(const std::string& lockPath) {
    return Sprintf("Waiting for another ostrel-cli process to release the package cache lock %q", lockPath);
}

Result<CacheLock> CacheLock::Acquire(const std::string& cacheDir, CacheLockMode mode,
                                     const CacheLockWaitNotice& notice) {
    const std::string path = JoinPath(cacheDir, kLockFileName);
    if (auto made = MakeDirs(cacheDir, 0750); !made) {
        if (mode == CacheLockMode::Exclusive || !IsBelowReadOnlyDir(cacheDir)) return made.error();
        // Nothing to read and nobody to make it: no lock either.
        log::Debug("reading the package cache without a lock: %s", made.error().text());
        return CacheLock(std::make_shared<Shared>(-1, mode, made.error().text()));
    }

    std::unique_lock table(gTableMutex);
    if (auto held = gHeld[path].lock()) {
        if (mode == CacheLockMode::Exclusive && held->mode == CacheLockMode::Shared) {
            if (!held->readOnlyReason.empty()) return fail(cannotChange(held->readOnlyReason));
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
    auto opened = lockFile(path, mode, notice);
    if (!opened) return opened.error();
    auto shared = std::make_shared<Shared>(opened->fd, mode, opened->readOnlyReason);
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
