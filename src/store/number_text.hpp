// Text-to-number and text-to-boolean parsing with the accepted syntaxes of the
// value conversion; errors read like "strconv.ParseInt: parsing "x": invalid syntax".
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace ostrel {

// Optional sign, decimal digits only, within int64.
Result<int64_t> ParseIntText(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False.
Result<bool> ParseBoolText(std::string_view s);
// Decimal or hexadecimal floating point, "_" between digits, inf/infinity/nan in
// any case. With `single` the result is rounded to single precision (held as double).
Result<double> ParseFloatText(std::string_view s, bool single);

}  // namespace ostrel
