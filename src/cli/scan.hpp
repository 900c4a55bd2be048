// The scan of the command line into processors, queued options and assignments.
#pragma once

#include "cli/startup_action.hpp"

namespace ostrel::cli {

struct ScanResult {
    // A processor's result, or 9 for a scan error; empty when start-up goes on.
    ExitCode stop;
    // KEY=VALUE words in command-line order.
    Words assignments;
    // The option words queued, in command-line order.
    Words options;
};

// Scans the words after the program name; options are queued in the run's tasks.
ScanResult ScanArguments(Ostrel& run, const Words& words);

}  // namespace ostrel::cli
