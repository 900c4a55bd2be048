// The files a list of glob patterns names below a directory: "*", "?" and "[...]"
// within one path segment, "**" for any number of segments.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel::result_cache {

// Regular files (links followed) whose path relative to `root` matches one of
// `patterns`, each once, sorted. A pattern may not be absolute or climb out of
// `root` with "..".
Result<std::vector<std::string>> MatchFiles(const std::vector<std::string>& patterns, const std::string& root);

}  // namespace ostrel::result_cache
