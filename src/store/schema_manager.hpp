// Keeps the declarations of one resource tree, expands them into leaf schemas,
// rejects overlapping declarations and finds the leaf schema of a namespace.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/namespace_segments.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"

namespace ostrel {

// A custom type may expand into at most this many leaves (nested fields included).
inline constexpr size_t kMaxCustomTypeLeaves = 4096;

using ExpandedSchemaMap = std::map<std::string, ExpandedSchemaPtr>;

class SchemaManager {
public:
    // Validates and merges `types` (cleaned names) into the known custom types;
    // rejects types that hold each other without an array in between and types
    // that expand into more than kMaxCustomTypeLeaves leaves. All or nothing.
    Status AddTypes(const CustomTypes& types);
    // Adds one declaration and its leaf schemas. All or nothing.
    Status AddSchema(const std::string& ns, SchemaPtr schema);
    // The leaf schemas of one declaration, keyed by expanded namespace.
    Result<ExpandedSchemaMap> ExpandSchema(const std::string& ns, const SchemaPtr& schema) const;
    // Every leaf schema whose namespace matches `pattern` (SchemaNameExactlyMatch).
    std::vector<ExpandedSchemaPtr> MatchExpandedSchemas(std::string_view pattern) const;
    // The one leaf schema governing a cleaned namespace (declared "*" match any segment).
    Result<ExpandedSchemaPtr> GetExpandedSchemaByNamespace(std::string_view cleaned) const;

    const CustomTypes& Types() const { return types_; }
    const std::map<std::string, SchemaPtr>& Origin() const { return origin_; }

private:
    // Each expanded key split once: as a lookup pattern and cleaned.
    struct KeySegments {
        Segments pattern;
        Segments cleaned;
    };
    using MutableExpansion = std::map<std::string, std::shared_ptr<ExpandedSchema>>;
    Status expandSchema(const std::string& ns, const std::string& type, bool sensitive, const std::string& description,
                        MutableExpansion& out) const;
    static KeySegments splitKey(const std::string& key);
    // Whether a new leaf key overlaps an existing one; the first such key in order.
    bool conflicts(const Segments& cleaned) const;
    const std::string* firstConflict(const Segments& cleaned) const;
    void indexKey(const std::string& key, const Segments& cleaned);
    // The keys that `segs` (no "*" segment) may match, in key order: the plain key
    // folded alike and the keys with a "*"; each still to be tested.
    std::vector<const std::string*> candidateKeys(const Segments& segs) const;

    std::map<std::string, SchemaPtr> origin_;
    ExpandedSchemaMap expanded_;
    std::map<std::string, KeySegments> segments_;
    // The overlap check and the lookups find plain keys (no "*" segment) by their
    // case-folded text (and the overlap check by that of their prefixes), so
    // adding many declarations stays linear and a lookup does not grow with them;
    // only keys with a "*" are compared one by one.
    // Folded text -> keys: the leaves of one declaration may fold alike.
    std::unordered_map<std::string, std::vector<std::string>> plainKeys_;
    std::unordered_set<std::string> plainPrefixes_;
    std::vector<std::pair<std::string, Segments>> wildcardKeys_;
    CustomTypes types_;
};

}  // namespace ostrel
