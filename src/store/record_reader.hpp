// Reading the fixed records of a state file: member names ignore case, unknown
// members are ignored. Includes nlohmann: for .cpp files of this module only.
#pragma once

#include <memory>
#include <string_view>

#include "store/adapters.hpp"
#include "store/schema.hpp"
#include "store/workflow.hpp"
#include "util/error.hpp"
#include "util/json_record.hpp"

namespace ostrel {

// Declarations and custom types are read from a checked text (see json_reader.hpp),
// as many as a file declares, without a parsed copy; of equal names the first
// position and the last value count, as in a parsed object.
Result<Schema> ReadSchema(std::string_view checked);
// With `refuseNull` a null entry fails (a declaration needs a record); otherwise
// it reads as an empty record. The list keeps the text's order, which is the
// order of its faults; making a map of many declarations is worth it only
// where they are looked up.
Result<SchemaList> ReadSchemaList(std::string_view checked, std::string_view what, bool refuseNull);
Result<SchemaMap> ReadSchemaMap(std::string_view checked, std::string_view what, bool refuseNull);
Result<CustomTypes> ReadTypes(std::string_view checked);
Result<WorkflowInfo> ReadWorkflowInfo(const OrderedJson& j);
Result<std::shared_ptr<AdapterConfig>> ReadAdapterConfig(const OrderedJson& j);

}  // namespace ostrel
