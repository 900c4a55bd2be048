#include "log/relayed_lines.hpp"

#include <map>
#include <mutex>

namespace ostrel::log {

namespace {

struct Counts {
    std::mutex mu;
    // A map's nodes never move: a counter handed out stays where it is.
    std::map<std::string, std::atomic<std::size_t>, std::less<>> lines;
};

Counts& counts() {
    static Counts* c = new Counts();  // never destroyed: adapters may relay during exit
    return *c;
}

}  // namespace

std::atomic<std::size_t>& RelayedLineCounter(const std::string& adapterName) {
    auto& c = counts();
    std::lock_guard lock(c.mu);
    return c.lines.try_emplace(adapterName, 0).first->second;
}

std::size_t RelayedLines(const std::string& adapterName) {
    auto& c = counts();
    std::lock_guard lock(c.mu);
    auto it = c.lines.find(adapterName);
    return it == c.lines.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

}  // namespace ostrel::log
