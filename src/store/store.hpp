// The Store interface and the tree store.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/compact_list.hpp"
#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "store/schema_manager.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

class Node;

// How a data section is read: Extended also splits a text given for a list type
// at its commas (values from the command line and --input).
enum class ValueReading { Plain, Extended };

class Store {
public:
    virtual ~Store() = default;
    virtual Status AddSchema(const std::string& ns, const Schema& schema) = 0;
    virtual ExpandedResources AllExpandedResources() const = 0;
    virtual Result<ExpandedResources> Append(std::string_view ns, const Value& value) = 0;
    virtual Status Build(const SchemaMap& schemas, const CustomTypes& types) = 0;
    // The empty namespace reads the whole tree as one nested map.
    virtual Result<Value> Get(std::string_view ns) = 0;
    virtual Result<ExpandedResourcePtr> GetExpandedResource(std::string_view ns) = 0;
    virtual Result<Value> GetMasked(std::string_view ns) = 0;
    virtual SchemaMap GetSchemas() const = 0;
    // The data section: the unmasked tree, compact, "<" ">" "&" not escaped.
    virtual Result<std::string> MarshalJSON() = 0;
    // Writes the whole tree (what Get("") or GetMasked("") reads) into `w`.
    virtual Status WriteJson(JsonWriter& w, bool masked) const = 0;
    virtual std::vector<ExpandedSchemaPtr> MatchExpandedSchemas(std::string_view pattern) const = 0;
    virtual Result<ExpandedResources> Set(std::string_view ns, const Value& value) = 0;
    virtual Result<ExpandedResources> SetOrAppend(std::string_view ns, const Value& value) = 0;
    // Reads a data section: one JSON object, flattened, unknown namespaces skipped.
    virtual Status UnmarshalJSON(std::string_view json, ValueReading reading);
    // The same for an already parsed data section (numbers as doubles).
    virtual Status UnmarshalValue(Value data, ValueReading reading) = 0;
    virtual const CustomTypes& GetTypes() const = 0;
    // A plain tree store with the same declarations and custom types, and no values.
    virtual std::unique_ptr<Store> CloneSchemas() const = 0;
};

class TreeStore : public Store {
public:
    TreeStore();
    ~TreeStore() override;
    TreeStore(const TreeStore&) = delete;
    TreeStore& operator=(const TreeStore&) = delete;

    Status AddSchema(const std::string& ns, const Schema& schema) override;
    ExpandedResources AllExpandedResources() const override;
    Result<ExpandedResources> Append(std::string_view ns, const Value& value) override;
    Status Build(const SchemaMap& schemas, const CustomTypes& types) override;
    Result<Value> Get(std::string_view ns) override;
    Result<ExpandedResourcePtr> GetExpandedResource(std::string_view ns) override;
    Result<Value> GetMasked(std::string_view ns) override;
    SchemaMap GetSchemas() const override;
    Result<std::string> MarshalJSON() override;
    Status WriteJson(JsonWriter& w, bool masked) const override;
    std::vector<ExpandedSchemaPtr> MatchExpandedSchemas(std::string_view pattern) const override;
    Result<ExpandedResources> Set(std::string_view ns, const Value& value) override;
    Result<ExpandedResources> SetOrAppend(std::string_view ns, const Value& value) override;
    Status UnmarshalValue(Value data, ValueReading reading) override;
    const CustomTypes& GetTypes() const override { return Schemas.Types(); }
    std::unique_ptr<Store> CloneSchemas() const override;

    // Creates the nodes of a cleaned namespace from its leaf schema.
    Status initResource(const std::string& cleaned);

    SchemaManager Schemas;

    // The element layouts of this store's custom types.
    ElementLayouts& Layouts() const { return layouts_; }

private:
    Result<Value> read(std::string_view ns, bool masked);
    Status loadPair(const std::string& key, const Value& value, ValueReading reading);

    mutable ElementLayouts layouts_{Schemas.Types()};
    std::shared_ptr<Node> root_;
};

std::unique_ptr<Store> NewTreeStore();

// Flattens one JSON object of a data section: nested objects become dotted keys.
Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json);
ValueMap FlattenNamespaceValuePairs(ValueMap object);
// The same for a parsed data section; it must be an object.
Result<ValueMap> NamespaceValuePairs(Value data);

}  // namespace ostrel
