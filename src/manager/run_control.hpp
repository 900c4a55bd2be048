// The run-wide limits on adapter programs that the command line and the
// environment set.
#pragma once

#include <optional>

#include "util/duration.hpp"

namespace ostrel {

struct RunControl {
    // The time limit of every program whose adapter sets none of its own.
    std::optional<Duration> timeout;
    // At most this many adapter programs at once; 0: no cap.
    int jobs = 0;
};

}  // namespace ostrel
