// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <string>

#include "util/error.hpp"

namespace ostrel {

// A missing file gives an error that wraps ErrNotExist().
Result<std::string> ReadWholeFile(const std::string& path);
// Creates or truncates the file with mode 0666 before the umask.
Status WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace ostrel
