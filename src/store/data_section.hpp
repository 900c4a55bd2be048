// A data section flattened into namespace-value pairs: nested objects become dotted keys.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// Flattens one JSON object of a data section.
Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json);
ValueMap FlattenNamespaceValuePairs(ValueMap object);
// The same for a parsed data section; it must be an object.
Result<ValueMap> NamespaceValuePairs(Value data);

// The pairs of a data section from its text, which a reading has already
// checked, without parsing the values: each key names its value's text.
using NamespaceTexts = std::map<std::string, std::string_view>;
Result<NamespaceTexts> CheckedNamespaceTexts(std::string_view data);

}  // namespace ostrel
