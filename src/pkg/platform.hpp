// Operating-system type, architecture and the platform names packages are published for.
#pragma once

#include <string>

#include "util/error.hpp"

namespace ostrel::pkg {

struct OSTypeAndArch {
    std::string osType;  // "linux", "darwin", "windows"
    std::string arch;    // "amd64", "arm64"
};

// The running build's system, as fixed when it was compiled.
Result<OSTypeAndArch> GetOSTypeAndArch();

// "linux64", "macos_arm", "macosx", "win64" or empty; INTERNAL_OVERRIDE_OSTREL_OS
// replaces it when set and not empty.
std::string GetPlatform(const std::string& osType, const std::string& arch);

}  // namespace ostrel::pkg
