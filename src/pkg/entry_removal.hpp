// Removing a version from the cache without following links out of it.
#pragma once

#include <string>

#include "pkg/cache_layout.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

// Removes the version directory of an item with everything below it. A level
// on the way (the item, its "versions", the version) that is a symbolic link is
// removed as a link, never through it; a missing level is no error.
Status RemoveVersionDir(const CacheLayout& layout, ItemKind kind, const std::string& name, const std::string& version);

}  // namespace ostrel::pkg
