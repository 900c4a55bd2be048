/*
 * Draws download progress on a single terminal line of standard error. Update redraws it in place
 * at limited intervals, and Finish moves past it once the transfer ends.
 */
#include "net/progress_line.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ostrel::net {
namespace {

// Quiet for short transfers; redrawn a few times a second.
constexpr auto kShowAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

std::string mebibytes(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

void ProgressLine::Update(int64_t received, int64_t total) {
    if (!enabled_) return;
    auto now = Clock::now();
    // The first test also keeps `seconds` at 1 or more, so the speed below is not divided by zero.
    if (now - start_ < kShowAfter || now - last_ < kRedrawEvery) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\rdownloading " + mebibytes(received);
    if (total > 0) line += " / " + mebibytes(total);
    // 10 MiB of 20 after 2 seconds ends in "at 5.0 MiB/s". The trailing spaces cover the tail of a
    // slightly longer earlier line.
    line += " at " + mebibytes(static_cast<int64_t>(static_cast<double>(received) / seconds)) + "/s   ";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) enabled_ = false;
    drawn_ = true;
}

void ProgressLine::Finish() {
    if (drawn_ && write(STDERR_FILENO, "\n", 1) < 0) enabled_ = false;
    // A second call then adds no further newline.
    drawn_ = false;
}

}  // namespace ostrel::net
