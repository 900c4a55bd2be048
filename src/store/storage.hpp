// A complete resource store: the tree store, its custom types and the count of
// declarations. Used by one task at a time; no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

inline constexpr int kMaxDynamicResources = 2048;

class Storage {
public:
    // An empty storage; completed by its first Initialize or Set.
    explicit Storage(bool jsonExtended = false) : JSONExtended(jsonExtended) {}
    Storage(Storage&&) = default;
    Storage& operator=(Storage&&) = default;

    // A storage holding the internal declarations.
    static Result<Storage> NewStorage(bool jsonExtended);
    // A plain storage with this one's declarations and custom types and no values,
    // without checking the declarations again.
    Storage DeclarationsOnly() const;

    // Declares custom types and schemas (either may be null); nothing is undone on failure.
    Status Initialize(const SchemaMap* schemas, const CustomTypes* types);
    // The "schema" member of a state file: limit, reserved names, then Initialize.
    Status ValidateAndInitializeSchema(const SchemaMap& schemas);
    // The "types" member of a state file: only its own types count as known.
    Status ValidateAndInitializeType(const CustomTypes& types);

    Result<Value> Get(std::string_view ns);
    Result<Value> GetMasked(std::string_view ns);
    Result<ExpandedResourcePtr> GetExpandedResource(std::string_view ns);
    std::vector<ExpandedSchemaPtr> MatchExpandedSchemas(std::string_view pattern);
    ExpandedResources AllExpandedResources();
    Result<ExpandedResources> Append(std::string_view ns, const Value& value);
    // A null value is dropped.
    Result<ExpandedResources> Set(std::string_view ns, const Value& value);
    Result<ExpandedResources> SetOrAppend(std::string_view ns, const Value& value);
    // Pattern by pattern, each match in listing order; duplicates kept.
    ExpandedResources MatchResourcesBySchemaPatterns(const std::vector<std::string>& patterns);
    Result<std::string> MarshalJSON();
    // Writes every value (sensitive ones as "<HIDDEN>" when masked) into `w`.
    Status WriteJson(JsonWriter& w, bool masked);
    Status UnmarshalJSON(std::string_view json);
    Status UnmarshalValue(Value data);

    SchemaMap Schema() const;
    const CustomTypes& GetTypes() const { return Types; }

    bool JSONExtended = false;
    std::unique_ptr<Store> Resources;
    int DynamicResourcesCount = 0;
    CustomTypes Types;

private:
    Store& resources();
    ValueReading reading() const;
};

// The namespace checks of one declaration (cleaned and given namespace) against `types`.
Status ValidateResource(const std::string& cleaned, const std::string& given, const Schema& schema,
                        const CustomTypes& types);

}  // namespace ostrel
