// The text that stands for a sensitive value wherever one is shown masked.
#pragma once

#include <string_view>

namespace ostrel {

inline constexpr std::string_view kMaskText = "<HIDDEN>";

}  // namespace ostrel
