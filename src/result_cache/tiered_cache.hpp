// The result cache of a run: the local store, then the remote one when set,
// under the run's cache mode. Shared by every adapter task of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "result_cache/local_store.hpp"
#include "result_cache/remote_store.hpp"
#include "result_cache/result_entry.hpp"
#include "result_cache/settings.hpp"

namespace ostrel::result_cache {

struct Found {
    ResultEntry entry;
    std::string where;  // the store it came from
};

class TieredCache {
public:
    TieredCache(const std::string& resultsDir, const CacheSettings& settings);

    // Local first, then remote; a remote hit is copied into the local store
    // unless the mode is read-only. `damaged` names a bad blob, which is
    // removed unless the mode is read-only.
    Result<std::optional<Found>> Find(const std::string& key, std::string& damaged);
    // Into both stores, in read-write mode only.
    Status Keep(const std::string& key, const ResultEntry& entry);

    CacheMode Mode() const { return mode_; }

private:
    CacheMode mode_;
    LocalStore local_;
    std::unique_ptr<RemoteStore> remote_;
};

// The process's cache over `<cacheDir>/results` with the current settings.
TieredCache& RunCache(const std::string& cacheDir);
// `<cacheDir>/results`.
std::string ResultsDir(const std::string& cacheDir);

}  // namespace ostrel::result_cache
