/*
 * Looks results up in the local store before the remote one and saves new ones to both, as far as
 * the mode allows. One instance per cache directory is made on first use and shared by later
 * callers. The mode is fixed when an instance is made.
 */
#include "result_cache/tiered_cache.hpp"

#include <map>
#include <mutex>

#include "util/file_system.hpp"

namespace ostrel::result_cache {

TieredCache::TieredCache(const std::string& resultsDir, const CacheSettings& settings)
    : mode_(settings.mode), local_(resultsDir) {
    if (!settings.remoteUrl.empty()) remote_ = std::make_unique<RemoteStore>(settings.remoteUrl, settings.remoteHeader);
}

Result<std::optional<Found>> TieredCache::Find(const std::string& key, std::string& damaged) {
    if (mode_ == CacheMode::Off) return std::optional<Found>();
    const bool writes = mode_ == CacheMode::ReadWrite;
    auto local = LoadEntry(local_, key, &damaged, writes);
    if (!local) return local.error();
    if (*local) return std::optional<Found>(Found{std::move(**local), local_.Where()});
    // Once the remote store has turned itself off, a local miss ends the search.
    if (!remote_ || !remote_->Usable()) return std::optional<Found>();
    auto remote = LoadEntry(*remote_, key, &damaged, writes);
    if (!remote) return remote.error();
    if (!*remote) return std::optional<Found>();
    if (writes) {
        // The copy lets the next lookup of this key end locally; `where` still names the remote
        // store, where this hit came from.
        if (auto kept = SaveEntry(local_, key, **remote); !kept) return kept.error();
    }
    return std::optional<Found>(Found{std::move(**remote), remote_->Where()});
}

Status TieredCache::Keep(const std::string& key, const ResultEntry& entry) {
    if (mode_ != CacheMode::ReadWrite) return {};
    if (auto kept = SaveEntry(local_, key, entry); !kept) return kept;
    // Local comes first, so the result is already kept when the upload starts. Network failures do
    // not show up here, as RemoteStore reports them as success.
    if (remote_) return SaveEntry(*remote_, key, entry);
    return {};
}

std::string ResultsDir(const std::string& cacheDir) { return JoinPath(cacheDir, "results"); }

TieredCache& RunCache(const std::string& cacheDir) {
    static std::mutex mu;
    static auto* caches = new std::map<std::string, std::unique_ptr<TieredCache>>;  // lives for the process
    std::lock_guard lock(mu);
    auto& cache = (*caches)[cacheDir];
    // Settings are read only when the directory's cache is first made, so a later SetSettings does
    // not change it. The lock keeps two tasks from making it twice.
    if (!cache) cache = std::make_unique<TieredCache>(ResultsDir(cacheDir), Settings());
    return *cache;
}

}  // namespace ostrel::result_cache
