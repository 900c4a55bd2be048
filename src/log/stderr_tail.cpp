/*
 * Gathers the last lines of a run in the object that receives them, without a lock, and moves them
 * into one process-wide map, guarded by its mutex, when that object is destroyed; readers get a
 * copy.
 */
#include "log/stderr_tail.hpp"

#include <map>
#include <mutex>

namespace ostrel::log {

namespace {

struct Tails {
    std::mutex mu;
    std::map<std::string, std::vector<std::string>, std::less<>> lines;
};

Tails& tails() {
    static Tails t;
    return t;
}

}  // namespace

StderrTail::~StderrTail() {
    auto& t = tails();
    std::lock_guard lock(t.mu);
    t.lines[adapterName_].assign(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
}

void StderrTail::Keep(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Dropping the oldest line first keeps the deque at kStderrTailLines or fewer.
    if (lines_.size() == kStderrTailLines) lines_.pop_front();
    lines_.emplace_back(line);
}

std::vector<std::string> LastStderrLines(const std::string& adapterName) {
    auto& t = tails();
    std::lock_guard lock(t.mu);
    auto it = t.lines.find(adapterName);
    return it == t.lines.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace ostrel::log
