// Files and folders the program writes into are never reached through a
// symbolic link: a link planted there (a checked-out repository can hold one)
// would aim the writes at any file of the user.
#pragma once

#include <string>

#include "util/error.hpp"

namespace ostrel {

// The error for `path`, found to be a symbolic link where the program writes.
Error LinkRefused(const std::string& path);

// Fails with LinkRefused when `path` itself is a symbolic link; a missing path is fine.
Status RefuseSymbolicLink(const std::string& path);

}  // namespace ostrel
