// The strict JSON reader of state files, data files and JSON records: exactly one
// value, nothing but white space after it, nesting at most kJsonMaxDepth deep.
// Errors name the line and column (both from 1, columns in bytes) of the fault.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// Deeper documents are refused: the values are walked recursively.
inline constexpr int kJsonMaxDepth = 1000;

// Reads the text straight into a dynamic value: integer literals become exact
// int64 values (uint64 above the int64 range, up to 2^64-1) and other numbers
// doubles; an integer beyond both ranges, a number beyond the double range and
// invalid UTF-8 in a string are refused with their position. Objects become sorted maps where the last of equal member
// names wins.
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

// Walks a value text that one of the readings above has already accepted (as a
// member or element text they gave, or inside one), without checking it again:
// `visit` is called in text order until it returns false. A text of another
// kind visits nothing. Member names come decoded; a name or value view is valid
// during its call only.
void ForEachCheckedMember(std::string_view object,
                          const std::function<bool(std::string_view name, std::string_view value)>& visit);
void ForEachCheckedElement(std::string_view array, const std::function<bool(std::string_view value)>& visit);
// The members of a checked object text as a parsed object keeps them: in text
// order, of equal names the first position and the last value. None when the
// text is no object.
std::vector<JsonMember> CheckedObjectMembers(std::string_view object);
// The decoded value of a checked string text.
std::string ReadCheckedString(std::string_view text);
// The texts of a checked array of strings, a null read as the empty text; none
// when the text is no array or holds anything else.
std::optional<std::vector<std::string>> ReadCheckedStrings(std::string_view array);

}  // namespace ostrel
