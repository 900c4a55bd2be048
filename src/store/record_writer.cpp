/*
 * Writes schemas, custom types, workflow entries and adapter configs as JSON objects straight into
 * a JsonWriter. The map writers nest: types hold schema maps, which hold schemas. Each function
 * emits one complete object, so a caller inside an object must write the key first.
 */
#include "store/record_writer.hpp"

namespace ostrel {

// Empty texts and false flags are left out; ReadSchema starts from the same defaults, so they come
// back equal.
void WriteSchemaJson(JsonWriter& w, const Schema& schema) {
    w.BeginObject();
    if (!schema.Description.empty()) w.Key("description").String(schema.Description);
    if (!schema.Type.empty()) w.Key("type").String(schema.Type);
    if (schema.IsSensitive) w.Key("isSensitive").Bool(true);
    if (schema.IsDeprecated) w.Key("isDeprecated").Bool(true);
    if (!schema.DeprecationMessage.empty()) w.Key("deprecationMessage").String(schema.DeprecationMessage);
    if (!schema.RenamedTo.empty()) w.Key("renamedTo").String(schema.RenamedTo);
    w.EndObject();
}

void WriteSchemaMapJson(JsonWriter& w, const SchemaMap& schemas) {
    w.BeginObject();
    for (const auto& [ns, schema] : schemas) {
        w.Key(ns);
        WriteSchemaJson(w, schema);
    }
    w.EndObject();
}

void WriteTypesJson(JsonWriter& w, const CustomTypes& types) {
    w.BeginObject();
    for (const auto& [name, fields] : types) {
        w.Key(name);
        WriteSchemaMapJson(w, fields);
    }
    w.EndObject();
}

void WriteWorkflowInfoJson(JsonWriter& w, const WorkflowInfo& info) {
    w.BeginObject().Key("name").String(info.Name).Key("version").String(info.Version).EndObject();
}

void WriteAdapterConfigJson(JsonWriter& w, const AdapterConfig& config) {
    w.BeginObject();
    w.Key("name").String(config.Name);
    w.Key("id").String(config.Id);
    w.Key("version").String(config.Version);
    w.Key("type").String(config.Type);
    w.Key("stage").String(config.Stage);
    w.Key("status").String(StatusText(config.GetStatus()));
    if (!config.Model.empty()) {
        w.Key("model");
        WriteSchemaMapJson(w, config.Model);
    }
    // Config already holds JSON text, so it goes in raw; as a string it would be quoted. When it
    // is empty the key is left out too, as it would have no value.
    if (!config.Config.empty()) w.Key("config").Raw(config.Config);
    w.Key("CacheDir").String(config.CacheDir);
    w.EndObject();
}

}  // namespace ostrel
