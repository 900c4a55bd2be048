// Small text helpers: white space and ASCII case, as names and namespaces are compared.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// White space removed at both ends.
std::string_view TrimSpace(std::string_view s);
// ASCII letters lower-cased; other bytes kept.
std::string LowerAscii(std::string_view s);

}  // namespace ostrel
