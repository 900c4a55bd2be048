// The operating system and processor the program is built for, in the lower-case
// names the package registries use.
#pragma once

namespace ostrel {

constexpr const char* BuildOSType() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

constexpr const char* BuildOSArch() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#else
    return "386";
#endif
}

}  // namespace ostrel
