// The last lines each adapter wrote to its standard error, masked as the relay
// logged them, so that the end of a failed run can show what broke.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

inline constexpr std::size_t kStderrTailLines = 10;

// Keeps the last kStderrTailLines lines of one run of an adapter's program and
// hands them to LastStderrLines when it goes away, replacing an earlier run's.
class StderrTail {
public:
    explicit StderrTail(std::string adapterName) : adapterName_(std::move(adapterName)) {}
    ~StderrTail();
    StderrTail(const StderrTail&) = delete;
    StderrTail& operator=(const StderrTail&) = delete;

    // One line, its line feed included or not.
    void Keep(std::string_view line);

private:
    std::string adapterName_;
    std::deque<std::string> lines_;
};

// What the adapter's last finished program run left in its StderrTail, oldest first.
std::vector<std::string> LastStderrLines(const std::string& adapterName);

}  // namespace ostrel::log
