// Turns a dynamic value into the form of one of the eight primitive types.
#pragma once

#include <string_view>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// `value` is not null; `type` is a primitive type name. Numbers convert to
// "float" as doubles unchanged; a double outside the int64 range and a uint64
// fail for "int".
Result<Value> Convert(const Value& value, std::string_view type);

// Comma-separated text for an array type, as a "[]interface {}" list; other
// types give the text back unchanged. `key` names the resource in messages.
Result<Value> ParseSliceValues(std::string_view type, std::string_view key, std::string_view text);

}  // namespace ostrel
