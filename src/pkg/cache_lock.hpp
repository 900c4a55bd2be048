// An advisory lock on the package cache, so several ostrel-cli processes can
// share one cache: operations that change it (install, refresh, uninstall,
// purge) hold it exclusively, readers share it, and nobody sees another's
// half-done work. It is flock(2) on ".lock" in the cache directory (hidden from
// listings), taken on a descriptor closed on exec so that no child keeps it.
//
// Inside one process the holds nest: a hold taken while the process already has
// one reuses it (an exclusive request turns a shared lock into an exclusive one,
// which flock does by releasing and re-taking, so other readers may come in
// between). The lock is released when the last hold ends.
//
// A cache the process may read but not write is read under a shared lock taken
// through a read-only descriptor, or without one (a debug line says so) when the
// lock file is missing and cannot be made; asking to change it fails with "the
// package cache cannot be changed: ...".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "util/error.hpp"

namespace ostrel::pkg {

enum class CacheLockMode { Shared, Exclusive };

// Called once, before waiting, when another process holds the lock.
using CacheLockWaitNotice = std::function<void(const std::string& message)>;

class CacheLock {
public:
    // Takes the lock on `cacheDir` (made with mode 0750 when missing), waiting as
    // long as another process holds it in a conflicting mode. Without a notice,
    // the wait is announced through the log at info level.
    static Result<CacheLock> Acquire(const std::string& cacheDir, CacheLockMode mode,
                                     const CacheLockWaitNotice& notice = {});

    CacheLock(CacheLock&&) noexcept = default;
    CacheLock& operator=(CacheLock&&) noexcept = default;
    ~CacheLock();

    // The mode the process holds now (exclusive when any of its holds asked for it).
    CacheLockMode HeldMode() const;

    struct Shared;

private:
    explicit CacheLock(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// Waits up to `limit` until this process holds no cache lock any more; true when
// it holds none. An interrupt waits so that a change in progress can end (and
// clean up) before the process exits.
bool WaitForCacheRelease(std::chrono::milliseconds limit);

// Whether `path` lies in a directory this process may not write (the nearest
// one that exists), so that what is missing below it cannot be made.
bool IsBelowReadOnlyDir(const std::string& path);

// The message announcing a wait for the lock file at `lockPath`.
std::string CacheLockWaitMessage(const std::string& lockPath);

}  // namespace ostrel::pkg
