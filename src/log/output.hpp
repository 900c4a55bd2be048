// Byte sinks behind the log writers; buffered, safe to call from several threads.
// A sink that cannot write reports it once; what fails to be written after that
// is dropped without an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::log {

class Output {
public:
    virtual ~Output() = default;
    // Takes the bytes whole; they may wait in a buffer until Flush.
    virtual Status Write(std::string_view bytes) = 0;
    virtual Status Flush() = 0;
};

// The error a write to standard output fails with once its reader has gone
// (a pipe closed by `head`); every later write fails with it too.
const Error& ErrConsoleGone();

// The process's standard output (one shared instance).
std::shared_ptr<Output> StandardOutput();
// Whether standard output is a terminal.
bool StandardOutputIsTerminal();
// Creates or truncates the file at `path` (mode 0666 before the creation mask);
// a symbolic link there is refused and left as it is.
Result<std::shared_ptr<Output>> CreateFileOutput(const std::string& path);

}  // namespace ostrel::log
