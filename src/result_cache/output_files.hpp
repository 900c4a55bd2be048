// The files an adapter writes, as a cached result keeps them and puts them back.
#pragma once

#include <string>
#include <vector>

#include "result_cache/result_entry.hpp"
#include "util/error.hpp"

namespace ostrel::result_cache {

// The files below `root` that `globs` match, with their permission bits.
Result<std::vector<OutputFile>> CollectOutputs(const std::vector<std::string>& globs, const std::string& root);

// Writes each file below `root` under a temporary name beside it and renames it
// into place with its mode, so no reader sees a part of one. A path that is
// absolute or climbs out of `root` is refused before anything is written.
Status RestoreOutputs(const std::vector<OutputFile>& outputs, const std::string& root);

}  // namespace ostrel::result_cache
