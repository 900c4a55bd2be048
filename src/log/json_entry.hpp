// Reading adapter JSON log lines into values.
#pragma once

#include <string_view>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel::log {

// Whether the line can be a JSON object at all: '{' first and '}' last, apart from
// white space. Plain lines are turned away here, before any parsing.
bool MayBeJSONObject(std::string_view line);

// The members of a JSON object; numbers become doubles, objects maps, arrays lists.
Result<ValueMap> DecodeJSONObject(std::string_view line);

}  // namespace ostrel::log
