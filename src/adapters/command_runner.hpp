// Runs an adapter's program: the data file as its last argument, its output into
// the capture files and the log relay.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel::adapters {

// Runs `command` followed by `dataFile` and waits for it. Each capture file in
// `adapterHome` begins with that argument list and a line feed. Fails when the
// capture files cannot be created (the program is then not started), the
// program cannot be started or it ends with a non-zero status.
// Where the capture files of a run were written.
struct CapturePaths {
    std::string out, err;
};

// `captured`, when given, receives the capture files' paths.
Status ExecCommand(const std::vector<std::string>& command, const std::string& name, const std::string& dataFile,
                   const std::string& adapterHome, CapturePaths* captured = nullptr);

}  // namespace ostrel::adapters
