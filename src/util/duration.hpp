// Durations as people write them in workflows and on the command line: numbers
// with units, largest first, as in "90s", "15m", "1h30m" or "500ms".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel {

struct Duration {
    std::chrono::milliseconds length{0};
    std::string text;  // as written, for messages
};

// Units h, m, s and ms, each at most once and in that order; the total must be
// more than zero.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace ostrel
