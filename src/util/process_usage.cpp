/*
 * Keeps one running total per owner in a process-wide map. Adding and reading lock the same mutex,
 * so threads may call both at once.
 */
#include "util/process_usage.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace ostrel {

namespace {

struct Usages {
    std::mutex mu;
    std::map<std::string, ProcessUsage, std::less<>> byOwner;
};

Usages& usages() {
    static Usages u;
    return u;
}

double secondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

void AddProcessUsage(const std::string& owner, const rusage& usage) {
    auto& u = usages();
    std::lock_guard lock(u.mu);
    ProcessUsage& total = u.byOwner[owner];
    total.cpuSeconds += secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    total.peakKib = std::max(total.peakKib, usage.ru_maxrss);
    ++total.runs;
}

// An owner with nothing added yet gets a zeroed result and no entry, because find, unlike
// operator[], inserts nothing.
ProcessUsage UsageOf(const std::string& owner) {
    auto& u = usages();
    std::lock_guard lock(u.mu);
    auto it = u.byOwner.find(owner);
    return it == u.byOwner.end() ? ProcessUsage{} : it->second;
}

}  // namespace ostrel
