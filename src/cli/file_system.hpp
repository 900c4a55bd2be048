// Paths given on the command line, made absolute as error values.
#pragma once

#include <string>

#include "util/error.hpp"

namespace ostrel::cli {

// `path` made absolute against the working directory, lexically normalised,
// without a trailing separator.
Result<std::string> absolutePath(const std::string& path);

}  // namespace ostrel::cli
