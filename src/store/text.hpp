// Small text helpers shared by the store's files.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// White space removed at both ends.
std::string_view TrimSpace(std::string_view s);
// ASCII letters lower-cased; other bytes kept.
std::string LowerAscii(std::string_view s);

}  // namespace ostrel
