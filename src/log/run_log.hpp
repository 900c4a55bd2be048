// The run's logger: console and file writers behind the adapter buffer hook.
#pragma once

#include <string>

#include "log/ci_console.hpp"
#include "util/error.hpp"

namespace ostrel::log {

struct RunLogOptions {
    std::string path;           // the log file, created or truncated
    bool debug = false;         // threshold debug instead of info
    bool json_console = false;  // JSON lines on standard output
    bool json_file = false;     // JSON lines in the file
    CiKind ci = CiKind::None;   // the console as that CI's job log shows it
};

// Creates the log file and installs the logger "Ostrel CLI". On error nothing is
// installed and the error (the operating system's text) is returned.
Status InitRunLog(const RunLogOptions& options);

}  // namespace ostrel::log
