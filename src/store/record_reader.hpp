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

Result<Schema> ReadSchema(const OrderedJson& j);
// With `refuseNull` a null entry fails (a declaration needs a record); otherwise
// it reads as an empty record.
Result<SchemaMap> ReadSchemaMap(const OrderedJson& j, std::string_view what, bool refuseNull);
Result<CustomTypes> ReadTypes(const OrderedJson& j);
Result<WorkflowInfo> ReadWorkflowInfo(const OrderedJson& j);
Result<std::shared_ptr<AdapterConfig>> ReadAdapterConfig(const OrderedJson& j);

}  // namespace ostrel
