// One run at a time per home: a run holds a lock on a file in its home for as
// long as it lives, so that two runs never share adapter data files or the log.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel::cli {

class HomeLock {
public:
    // Takes the lock on `home` (which exists) without waiting; when another
    // process holds it, fails with a message naming the home and that process.
    static Result<HomeLock> Acquire(const std::string& home);

    HomeLock(HomeLock&& other) noexcept;
    HomeLock& operator=(HomeLock&& other) noexcept;
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;
    ~HomeLock();

private:
    explicit HomeLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Whether a run with these option words holds its home: not when it only shows
// its plan or the schemas, nor when it only works on the package cache.
bool RunHoldsHome(const std::vector<std::string>& options);

// The name of the lock file in a home.
inline constexpr const char* kHomeLockFileName = ".run.lock";

}  // namespace ostrel::cli
