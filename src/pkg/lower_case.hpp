// ASCII letters lowered, as names from the command line and registries are compared.
#pragma once

#include <algorithm>
#include <string>

namespace ostrel::pkg {

inline std::string ToLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return s;
}

}  // namespace ostrel::pkg
