// Temporary files and folders of cache changes whose process no longer runs.
//
// Downloads and unpacking write beside their target under hidden names that
// carry the writer's process id (".<name>.tmp-<pid>-..." and
// ".<version>.unpack-<pid>-..."); a process killed on the way leaves them. They
// are removed under the exclusive cache lock, which no live writer lacks.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/error.hpp"

namespace ostrel::pkg {

// The writer's process id when `name` is such a temporary name.
std::optional<pid_t> TemporaryNameOwner(const std::string& name);

// Removes the temporary entries of dead processes in the places the cache
// writes them, and version folders of workflows left empty by them.
Status RemoveStaleFiles(const std::string& cacheDir);

}  // namespace ostrel::pkg
