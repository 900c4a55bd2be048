/*
 * Names the system this build targets and maps it to the platform name used for packages.
 */
#include "pkg/platform.hpp"

#include <cstdlib>

namespace ostrel::pkg {

Result<OSTypeAndArch> GetOSTypeAndArch() {
#if defined(__linux__)
    std::string os = "linux";
#elif defined(__APPLE__)
    std::string os = "darwin";
#elif defined(_WIN32)
    std::string os = "windows";
#else
    std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    std::string arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    std::string arch = "arm64";
#else
    std::string arch = "unknown";
#endif
    return OSTypeAndArch{os, arch};
}

std::string GetPlatform(const std::string& osType, const std::string& arch) {
    if (const char* forced = std::getenv("INTERNAL_OVERRIDE_OSTREL_OS"); forced != nullptr && *forced != '\0')
        return forced;
    // The architecture matters only on darwin: arm64 gives "macos_arm" and others "macosx", while
    // linux on arm64 still gives "linux64". An unknown system gives an empty string, not an error.
    if (osType == "linux") return "linux64";
    if (osType == "darwin") return arch == "arm64" ? "macos_arm" : "macosx";
    if (osType == "windows") return "win64";
    return "";
}

}  // namespace ostrel::pkg
