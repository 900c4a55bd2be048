/*
 * Keeps one entry per start under a mutex; an end closes the oldest entry of that adapter still
 * open, and readers get a copy.
 */
#include "manager/run_record.hpp"

namespace ostrel {

void RunRecord::Started(const Adapter& adapter) {
    std::lock_guard lock(mu_);
    runs_.push_back(AdapterRun{&adapter, std::chrono::steady_clock::now(), std::nullopt, std::nullopt});
}

void RunRecord::Ended(const Adapter& adapter, const Status& result) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    for (auto& run : runs_) {
        // With no open entry left, the call changes nothing.
        if (run.adapter != &adapter || run.ended) continue;
        run.ended = now;
        if (!result) run.error = result.error();
        return;
    }
}

std::vector<AdapterRun> RunRecord::Runs() const {
    std::lock_guard lock(mu_);
    return runs_;
}

}  // namespace ostrel
