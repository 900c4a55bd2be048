// JSON forms of the fixed records (members in declaration order, empty ones left
// out as the state file format says), for writers that compose their own files.
#pragma once

#include "store/adapters.hpp"
#include "store/schema.hpp"
#include "store/workflow.hpp"
#include "util/json_writer.hpp"

namespace ostrel {

void WriteSchemaJson(JsonWriter& w, const Schema& schema);
void WriteSchemaMapJson(JsonWriter& w, const SchemaMap& schemas);
void WriteTypesJson(JsonWriter& w, const CustomTypes& types);
void WriteWorkflowInfoJson(JsonWriter& w, const WorkflowInfo& info);
void WriteAdapterConfigJson(JsonWriter& w, const AdapterConfig& config);

}  // namespace ostrel
