// The texts in which a sensitive value can show up in a program's output.
#pragma once

#include <string>
#include <vector>

#include "util/value.hpp"

namespace ostrel::log {

// Shorter parts would mask ordinary text wherever it occurs.
inline constexpr size_t kShortestMaskedText = 4;

struct SecretForms {
    // No text holds a line feed, and none is shorter than kShortestMaskedText;
    // a text may repeat.
    std::vector<std::string> texts;
    // Some part of the value was left out for being too short.
    bool too_short = false;
};

// Strings as they are and numbers in the ways programs print them (decimal,
// positional, with an exponent in either case), taken from the value itself, each
// element of a list and each string member of an object; each line of a text on
// its own, without the white space around it. Of each such part also its JSON
// forms (plain, with < > & escaped, with every non-ASCII character escaped in
// either case of hex, with '/' escaped) and its encoded spellings
// (AppendEncodedSpellings). Booleans and null have no form.
SecretForms SecretFormsOf(const Value& value);

}  // namespace ostrel::log
