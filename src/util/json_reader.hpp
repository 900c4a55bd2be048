// The strict JSON reader of state files, data files and JSON records: exactly one
// value, nothing but white space after it, nesting at most kJsonMaxDepth deep.
// Errors name the line and column (both from 1, columns in bytes) of the fault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// Deeper documents are refused: the values are walked recursively.
inline constexpr int kJsonMaxDepth = 1000;

// Reads the text straight into a dynamic value: numbers become doubles, objects
// sorted maps where the last of equal member names wins. Invalid UTF-8 in
// strings reads as U+FFFD.
Result<Value> ReadJsonValue(std::string_view text);

// Only checks the text: the errors ReadJsonValue gives, without building a value.
Status CheckJsonText(std::string_view text);

// One member of a top-level object: its name (decoded) and its value's text.
struct JsonMember {
    std::string name;
    std::string_view text;
};

// Checks the whole text and lists the members of its top-level object in text
// order; of equal names the first position and the last value are kept. A top
// level that is not an object fails.
Result<std::vector<JsonMember>> ReadJsonObjectMembers(std::string_view text);

}  // namespace ostrel
