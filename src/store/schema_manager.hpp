// Keeps the declarations of one resource tree, expands them into leaf schemas,
// rejects overlapping declarations and finds the leaf schema of a namespace.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/namespace_segments.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"

namespace ostrel {

// A custom type may expand into at most this many leaves (nested fields included).
inline constexpr size_t kMaxCustomTypeLeaves = 4096;

using ExpandedSchemaMap = std::map<std::string, ExpandedSchemaPtr>;

// Copies share the declarations until one of them declares more: a copy costs
// the same whatever the run declared. Copies are made under the lock that guards
// declaring, as before.
class SchemaManager {
public:
    SchemaManager() = default;
    SchemaManager(const SchemaManager& other);
    SchemaManager& operator=(const SchemaManager& other);
    SchemaManager(SchemaManager&& other) noexcept;
    SchemaManager& operator=(SchemaManager&& other) noexcept;
    ~SchemaManager() = default;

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

    // Tells the declarations apart: a manager and its copies share one until one of
    // them declares more, and no other declarations ever had it.
    std::uint64_t Version() const { return version_; }
    const CustomTypes& Types() const { return types_; }
    const std::map<std::string, SchemaPtr>& Origin() const { return declared_->origin; }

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
    struct Declared {
        std::map<std::string, SchemaPtr> origin;
        ExpandedSchemaMap expanded;
        std::map<std::string, KeySegments> segments;
        // The overlap check looks plain keys (no "*" segment) up by their case-folded
        // text and that of their prefixes, so adding many declarations stays linear;
        // only keys with a "*" are compared one by one.
        std::unordered_set<std::string> plainKeys;
        std::unordered_set<std::string> plainPrefixes;
        std::vector<Segments> wildcardKeys;
    };
    static void indexKey(Declared& declared, const Segments& cleaned);
    // The declarations, this manager's own to change: a copy of them once shared.
    Declared& own();

    std::shared_ptr<Declared> declared_ = std::make_shared<Declared>();
    // Set once `declared_` may be seen by another manager, which never changes it.
    mutable std::atomic<bool> shared_{false};
    // Kept apart: a store's element layouts hold a reference to them.
    CustomTypes types_;
    std::uint64_t version_ = 0;
    void changed();
};

}  // namespace ostrel
