// A progress line on standard error for long downloads, shown only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel::net {

class ProgressLine {
public:
    ProgressLine();
    // Called by the transfer with the bytes so far and the total (0 when unknown).
    void Update(int64_t received, int64_t total);
    // Ends the line if one was drawn.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace ostrel::net
