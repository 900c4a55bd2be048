// Names from registries become directory names in the cache: each must be one
// single path component.
#pragma once

#include <string_view>

#include "util/error.hpp"

namespace ostrel::pkg {

// Refuses an empty name, "." and "..", and names holding "/", "\" or NUL.
Status CheckPathComponent(std::string_view what, std::string_view name);
// The same, and a name beginning with "." is refused too: the cache passes over
// hidden entries when it lists a folder, so such a file would never be read.
Status CheckVisiblePathComponent(std::string_view what, std::string_view name);

}  // namespace ostrel::pkg
