/*
 * Keeps one process-wide map from adapter to seconds saved, guarded by a mutex: NoteHit fills it
 * and SavedSeconds looks an adapter up, where no entry means no hit was noted.
 */
#include "result_cache/cache_outcomes.hpp"

#include <map>
#include <mutex>

namespace ostrel::result_cache {
namespace {

struct Outcomes {
    std::mutex mu;
    std::map<std::string, double> saved;
};

Outcomes& outcomes() {
    static auto* o = new Outcomes;  // read by the summary after the adapter tasks have gone
    return *o;
}

}  // namespace

void NoteHit(const std::string& adapter, double savedSeconds) {
    auto& o = outcomes();
    std::lock_guard lock(o.mu);
    // A repeated hit replaces the earlier figure instead of adding to it.
    o.saved[adapter] = savedSeconds;
}

std::optional<double> SavedSeconds(const std::string& adapter) {
    auto& o = outcomes();
    std::lock_guard lock(o.mu);
    auto it = o.saved.find(adapter);
    if (it == o.saved.end()) return std::nullopt;
    return it->second;
}

}  // namespace ostrel::result_cache
