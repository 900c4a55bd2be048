// Reading and writing the members of an adapter type's "config" record. Includes
// nlohmann through util/json_record.hpp: for .cpp files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"
#include "util/value.hpp"

namespace ostrel::adapters {

// The raw "config" text as one JSON object; an empty or invalid text fails.
Result<OrderedJson> ParseConfigObject(std::string_view raw);

// Members are matched without regard to case; a missing or null member leaves
// the target unchanged.
Status ReadStringList(const OrderedJson& config, std::string_view member, std::vector<std::string>& target);
Status ReadString(const OrderedJson& config, std::string_view member, std::string& target);
Status ReadValueMap(const OrderedJson& config, std::string_view member, ValueMap& target);
void ReadAnyValue(const OrderedJson& config, std::string_view member, Value& target);

void WriteStringList(JsonWriter& w, std::string_view member, const std::vector<std::string>& list);
void WriteStringListIfAny(JsonWriter& w, std::string_view member, const std::vector<std::string>& list);

// Appends `from` to `to` and empties `from`.
void MoveAppend(std::vector<std::string>& from, std::vector<std::string>& to);

// Refuses a "command" without a program: the data file, its only argument, would
// be run in its place.
Status RequireCommand(std::string_view adapterName, const std::vector<std::string>& command);

}  // namespace ostrel::adapters
