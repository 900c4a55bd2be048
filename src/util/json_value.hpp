// Reading JSON into dynamic values (as ReadJsonValue), and UTF-8 sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json_reader.hpp"
#include "util/value.hpp"

namespace ostrel {

// The text must hold exactly one JSON value.
Result<Value> ParseJsonValue(std::string_view text);

// Length of the valid UTF-8 sequence at s[i], or 0 for an invalid byte.
size_t Utf8SequenceLength(std::string_view s, size_t i);

}  // namespace ostrel
