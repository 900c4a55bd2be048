// Runs an adapter's program: the data file as its last argument, its output into
// the capture files and the log relay.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/duration.hpp"
#include "util/error.hpp"

namespace ostrel::adapters {

// How a program run ended, for deciding on another attempt.
enum class ProgramEnd {
    Succeeded,
    Failed,    // a non-zero status, or a signal this program did not send
    TimedOut,  // stopped at its time limit
    NotRun,    // not started, interrupted, or its output could not be kept
};

// Where the capture files of a run were written.
struct CapturePaths {
    std::string out, err;
};

// Runs `command` followed by `dataFile` and waits for it. Each capture file in
// `adapterHome` begins with that argument list and a line feed. Fails when the
// capture files cannot be created (the program is then not started), the
// program cannot be started, it ends with a non-zero status, or it runs past
// `timeout` ("timed out after <timeout>", wrapping ErrTimedOut()).
Status ExecCommand(const std::vector<std::string>& command, const std::string& name, const std::string& dataFile,
                   const std::string& adapterHome, const std::optional<Duration>& timeout = std::nullopt,
                   ProgramEnd* end = nullptr, CapturePaths* captured = nullptr);

}  // namespace ostrel::adapters
