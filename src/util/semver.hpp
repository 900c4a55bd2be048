// Semantic version texts with a leading "v": v1, v1.2, v1.2.3-rc.1+build.
#pragma once

#include <string_view>

namespace ostrel {

// True for "v" MAJOR [. MINOR [. PATCH [-pre-release] [+build]]]; pre-release
// and build may only follow a full MAJOR.MINOR.PATCH.
bool IsValidSemver(std::string_view v);

// -1, 0 or 1. Build parts are ignored; invalid texts are equal to each other
// and lower than every valid version.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace ostrel
