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

// The value of a hex digit of either case, -1 for any other byte.
int HexDigitValue(char c);

// The character a one-letter JSON escape (the letter after the backslash) stands
// for, or 0 when `letter` is not one ('u' is not).
char SimpleEscapeValue(char letter);

// Appends the UTF-8 bytes of the code point `cp`.
void AppendUtf8(std::string& out, unsigned cp);

}  // namespace ostrel
