// The resource store: the declarations (schemas and custom types), the tree of
// values grown from them and the count of declarations. Used by one task at a
// time; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/compact_list.hpp"
#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"
#include "util/json_writer.hpp"
#include "util/value.hpp"

namespace ostrel {

inline constexpr int kMaxDynamicResources = 2048;

// How a data section is read: Extended also splits a text given for a list type
// at its commas (values from the command line and --input).
enum class ValueReading { Plain, Extended };

class Storage {
public:
    // An empty storage that reads data sections as `reading` says.
    explicit Storage(ValueReading reading = ValueReading::Plain);
    ~Storage();
    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;

    // A storage holding the internal declarations.
    static Result<Storage> NewStorage(ValueReading reading);
    // A storage with this one's declarations and custom types and no values,
    // without checking the declarations again.
    Storage DeclarationsOnly(ValueReading reading = ValueReading::Plain) const;
    // Changes whenever the declarations or custom types do; equal in a storage and
    // its DeclarationsOnly copy.
    std::uint64_t DeclarationsVersion() const;

    // Declares custom types and schemas (either may be null). Types are added all
    // or nothing; declarations before a failing one stay.
    Status Initialize(const SchemaMap* schemas, const CustomTypes* types);
    // The "schema" member of a state file: limit, reserved names, then Initialize.
    Status ValidateAndInitializeSchema(const SchemaMap& schemas);
    // The "types" member of a state file: only its own types count as known.
    Status ValidateAndInitializeType(const CustomTypes& types);

    // The empty namespace reads the whole tree as one nested map.
    Result<Value> Get(std::string_view ns);
    // Sensitive values read as "<HIDDEN>".
    Result<Value> GetMasked(std::string_view ns);
    Result<ExpandedResourcePtr> GetExpandedResource(std::string_view ns);
    // Whether the one leaf schema of `ns` is sensitive (declared so, or inside
    // something that is); false when there is none. Grows nothing.
    bool IsSensitive(std::string_view ns) const;
    // Moves the unmasked value of one resource out of the store (no copy); the
    // resource reads as unset after.
    Result<Value> Take(std::string_view ns);
    // The same for a list of custom objects, as its elements; none for any other
    // resource. This store must outlive the elements it gives.
    Result<std::optional<MovedElements>> TakeElements(std::string_view ns);
    // SetOrAppend of elements that another store gave up: they are taken over,
    // numbered on and reported as appending their values would. None, with `moved`
    // as it was, when they cannot be taken over here (another kind of resource,
    // or their type declared otherwise).
    Result<std::optional<ExpandedResources>> AppendElements(std::string_view ns, MovedElements& moved,
                                                            Reports reports = Reports::Every);
    std::vector<ExpandedSchemaPtr> MatchExpandedSchemas(std::string_view pattern);
    ExpandedResources AllExpandedResources();
    Result<ExpandedResources> Append(std::string_view ns, const Value& value, Reports reports = Reports::Every);
    // A null value is dropped.
    Result<ExpandedResources> Set(std::string_view ns, const Value& value, Reports reports = Reports::Every);
    // Lists of custom objects keep their elements and continue their numbering.
    Result<ExpandedResources> SetOrAppend(std::string_view ns, const Value& value, Reports reports = Reports::Every);
    // Pattern by pattern, each match in listing order; duplicates kept.
    ExpandedResources MatchResourcesBySchemaPatterns(const std::vector<std::string>& patterns);
    // The data section: the unmasked tree, compact, "<" ">" "&" not escaped.
    Result<std::string> MarshalJSON();
    // Writes every value (sensitive ones as "<HIDDEN>" when masked) into `w`.
    Status WriteJson(JsonWriter& w, bool masked);
    // Reads a data section: one JSON object, flattened, unknown namespaces and
    // nulls skipped.
    Status UnmarshalJSON(std::string_view json);
    // The same for the pairs of a data section whose text is already checked
    // (CheckedNamespaceTexts); numbers read as doubles.
    // A sensitive resource (or a sensitive field of a list's elements) given
    // exactly the mask text is not read: a masked state holds no value for it. The
    // key goes into `masked` when one is given.
    Status UnmarshalTexts(const std::map<std::string, std::string_view>& pairs,
                          std::vector<std::string>* masked = nullptr);

    SchemaMap Schema() const;
    // The declaration of exactly `ns`, null when there is none; valid until the next declaration.
    const ostrel::Schema* FindSchema(const std::string& ns) const;
    const CustomTypes& GetTypes() const;
    ValueReading Reading() const { return reading_; }
    // The number of declarations, the internal ones included.
    int DynamicResourcesCount() const { return dynamicResources_; }

private:
    // The schemas, the element layouts and the root: the tree's nodes point into
    // them, so they stay in one place while a storage moves.
    struct Tree;
    Tree& tree();
    // Grows the nodes of a cleaned namespace from its leaf schema.
    Status initResource(const std::string& cleaned);
    Result<Value> read(std::string_view ns, bool masked);
    Status loadPair(const std::string& key, const Value& value);
    // `masked` receives `key` when a list's elements held the mask text for a sensitive field.
    Status loadText(const std::string& key, std::string_view text, std::vector<std::string>* masked);
    // Whether `text` is the mask text given for a sensitive resource.
    bool isMaskedValue(const std::string& key, std::string_view text) const;

    ValueReading reading_;
    int dynamicResources_ = 0;
    std::unique_ptr<Tree> tree_;
};

// The namespace checks of one declaration (cleaned and given namespace) against `types`.
Status ValidateResource(const std::string& cleaned, const std::string& given, const Schema& schema,
                        const CustomTypes& types);

}  // namespace ostrel
