/*
 * Hands out the cache lock, clears stale files at the first exclusive hold, and guards the default
 * label with the shared mutex.
 */
#include "pkg/package_context.hpp"

#include "log/logger.hpp"
#include "pkg/stale_files.hpp"

namespace ostrel::pkg {

Result<std::optional<CacheLock>> PackageContext::LockCache(CacheLockMode mode) {
    if (layout.BaseDir().empty()) return std::optional<CacheLock>();
    auto taken = CacheLock::Acquire(layout.BaseDir(), mode);
    if (!taken) return taken.error();
    if (mode == CacheLockMode::Exclusive) {
        std::lock_guard lock(mu);
        if (!swept_) {
            // Set before the sweep, so a failed one is logged but not tried again and does not
            // fail the operation that took the lock.
            swept_ = true;
            if (auto st = RemoveStaleFiles(layout.BaseDir()); !st) log::Warn("%s", st.error().text());
        }
    }
    return std::optional<CacheLock>(std::move(*taken));
}

std::string PackageContext::DefaultLabel() {
    std::lock_guard lock(mu);
    return defaultLabel;
}

void PackageContext::SetDefaultLabel(std::string label) {
    std::lock_guard lock(mu);
    defaultLabel = std::move(label);
}

}  // namespace ostrel::pkg
