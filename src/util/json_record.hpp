// Reading fixed records from parsed JSON. Includes nlohmann: for .cpp files only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

using OrderedJson = nlohmann::ordered_json;

// The member whose name equals `name` ignoring case; when several do, the last
// in the text wins (as a later member overwrites an earlier one). Null if none.
const OrderedJson* FindMember(const OrderedJson& object, std::string_view name);

// Member names of fixed records compare without regard to ASCII case.
bool MemberNameIs(std::string_view member, std::string_view field);

// A parsed JSON value as a dynamic value (numbers as doubles).
Value JsonToValue(const OrderedJson& j);

// Parses the one JSON value that `text` is (nothing may follow it).
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// A member of a record whose JSON kind is not the one the record takes:
// "json: <what> is a number, not <want>", `want` with its article ("a string").
Error WrongJsonKind(const OrderedJson& found, std::string_view what, std::string_view want);

// Typed reads of record members; the error names `what` (e.g. "the member name").
Result<std::string> JsonString(const OrderedJson& j, std::string_view what);
Result<bool> JsonBool(const OrderedJson& j, std::string_view what);

// The same three for the text of a value that a check has accepted (see
// json_reader.hpp), read without a parsed copy.
Error WrongJsonTextKind(std::string_view checked, std::string_view what, std::string_view want);
Result<std::string> CheckedJsonString(std::string_view checked, std::string_view what);
Result<bool> CheckedJsonBool(std::string_view checked, std::string_view what);

}  // namespace ostrel
