// Small text helpers: white space and ASCII case, as names and namespaces are compared.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// White space removed at both ends.
std::string_view TrimSpace(std::string_view s);
// ASCII letters lower-cased; other bytes kept.
std::string LowerAscii(std::string_view s);

// Edits (insert, delete, replace one byte) that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b);
// The known name a misspelt `name` most likely meant, ignoring ASCII case: the
// closest within two edits (fewer edits than the shorter name has bytes), else
// one that starts with the other; empty when none is close.
std::string NearestName(std::string_view name, std::span<const std::string_view> known);
// " (did you mean 'x'?)" for a nearest name x; empty for none.
std::string DidYouMean(std::string_view nearest);

}  // namespace ostrel
