#include "log/relayed_lines.hpp"

#include <map>
#include <mutex>

namespace ostrel::log {

namespace {

struct Counts {
    std::mutex mu;
    std::map<std::string, std::size_t, std::less<>> lines;
};

Counts& counts() {
    static Counts c;
    return c;
}

}  // namespace

void CountRelayedLine(const std::string& adapterName) {
    auto& c = counts();
    std::lock_guard lock(c.mu);
    ++c.lines[adapterName];
}

std::size_t RelayedLines(const std::string& adapterName) {
    auto& c = counts();
    std::lock_guard lock(c.mu);
    auto it = c.lines.find(adapterName);
    return it == c.lines.end() ? 0 : it->second;
}

}  // namespace ostrel::log
