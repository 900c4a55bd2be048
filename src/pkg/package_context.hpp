// What the parts of the package manager share: the process they run in, how
// they fetch, where the cache lies, the default label, and one re-entrant lock,
// so that overlapping calls from adapter threads (re-entered through the
// resource manager) stay consistent.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/cache_layout.hpp"
#include "pkg/cache_lock.hpp"
#include "pkg/fetcher.hpp"
#include "pkg/host.hpp"

namespace ostrel::pkg {

struct PackageContext {
    PackageContext(std::shared_ptr<Host> h, std::shared_ptr<Fetcher> f) : host(std::move(h)), fetcher(std::move(f)) {}

    // The cache lock for one operation, so other processes sharing the cache
    // neither disturb it nor see it half done; none without a cache directory
    // (the operation then fails with the start-up error). The first exclusive
    // hold removes what processes that no longer run left behind.
    Result<std::optional<CacheLock>> LockCache(CacheLockMode mode);

    std::string DefaultLabel();
    void SetDefaultLabel(std::string label);

    std::recursive_mutex mu;
    std::shared_ptr<Host> host;
    std::shared_ptr<Fetcher> fetcher;
    CacheLayout layout;
    std::string defaultLabel;  // under mu

private:
    bool swept_ = false;  // under mu
};

}  // namespace ostrel::pkg
