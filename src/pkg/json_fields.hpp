// Optional members of the package manager's JSON records (names matched without
// regard to case, null read as absent). Includes nlohmann: for .cpp files only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json_record.hpp"

namespace ostrel::pkg {

Status ReadOptionalString(const OrderedJson& obj, std::string_view key, std::string& out);
Status ReadOptionalStringMap(const OrderedJson& obj, std::string_view key, std::map<std::string, std::string>& out);
// The whole text as one JSON object.
Result<OrderedJson> ParseJsonObject(std::string_view bytes, std::string_view what);

}  // namespace ostrel::pkg
