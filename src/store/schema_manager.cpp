/*
 * Turns declared namespaces into leaf schemas by expanding custom types field by field, refuses
 * leaves that overlap, and looks leaves up by pattern or by concrete namespace. Types must be
 * added before the schemas that use them, because a schema is expanded against the types known at
 * that moment. Both kinds of addition do their checks on local data and change the manager last,
 * so a failure leaves it as it was. Copied managers share one block of declarations, which is
 * duplicated before a sharer writes to it, while the types are held by each manager itself.
 */
#include "store/schema_manager.hpp"

#include <algorithm>
#include <utility>

#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "store/type_names.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// An array of a custom type answers false, so expansion stops there and treats it as one leaf. An
// unknown name answers true, which is why callers also check that the type exists.
bool isCustomObjectType(const std::string& cleaned) { return !IsSupportedTypes(cleaned) && !IsArrayType(cleaned); }

// Finds custom types that contain themselves through fields that are not arrays
// (their expansion would never end). Returns the chain, e.g. "a -> b -> a".
class CycleFinder {
public:
    explicit CycleFinder(const CustomTypes& types) : types_(types) {}

    // Starts a walk from each type not yet reached, since a loop need not be reachable from the
    // first one. The result is empty when there is no loop.
    std::string find() {
        for (const auto& [name, fields] : types_) {
            if (state_[name] == Unvisited && visit(name)) return chain_;
        }
        return {};
    }

private:
    enum Mark { Unvisited, Active, Done };

    // Depth-first walk in which Active marks the types on the current path and Done those proven
    // free of loops, so a type shared by several others is walked once. After a hit, path_ stays
    // as it is, because the search ends there.
    bool visit(const std::string& name) {
        state_[name] = Active;
        path_.push_back(name);
        for (const auto& [field, record] : types_.at(name)) {
            const std::string t = CleanTypeName(record.Type);
            if (!isCustomObjectType(t) || !types_.contains(t)) continue;
            if (state_[t] == Active) {
                // The path may lead into the loop from outside, so the chain starts at the
                // repeated type: with path x, a, b and a field of b typed a, the result is "a -> b
                // -> a" without x.
                auto from = std::find(path_.begin(), path_.end(), t);
                for (auto it = from; it != path_.end(); ++it) chain_ += *it + " -> ";
                chain_ += t;
                return true;
            }
            if (state_[t] == Unvisited && visit(t)) return true;
        }
        path_.pop_back();
        state_[name] = Done;
        return false;
    }

    const CustomTypes& types_;
    std::map<std::string, Mark> state_;
    std::vector<std::string> path_;
    std::string chain_;
};

// Counts the leaves each custom type expands into (fields nest, so the count can
// grow exponentially with the number of types); saturates above the limit.
class LeafCounter {
public:
    explicit LeafCounter(const CustomTypes& types) : types_(types) {}

    // Recurses with no guard against loops, so CycleFinder must have passed the same types first.
    // Results are remembered per type, which keeps the work small even where the leaf count
    // doubles at each level.
    size_t count(const std::string& name) {
        if (auto it = counted_.find(name); it != counted_.end()) return it->second;
        size_t total = 0;
        for (const auto& [field, record] : types_.at(name)) {
            const std::string t = CleanTypeName(record.Type);
            total += isCustomObjectType(t) && types_.contains(t) ? count(t) : 1;
            // Capping after each addition keeps the sum from overflowing. If the first type has
            // two plain fields and each later one has two fields of the type before, the twelfth
            // counts 4096 and is accepted, while the thirteenth would be 8192 and is held at 4097.
            if (total > kMaxCustomTypeLeaves) total = kMaxCustomTypeLeaves + 1;
        }
        return counted_[name] = total;
    }

private:
    const CustomTypes& types_;
    std::map<std::string, size_t> counted_;
};

}  // namespace

// Both sides are marked as sharing, because either may be the first to declare more; the flag is
// mutable so that a const source can be marked too.
SchemaManager::SchemaManager(const SchemaManager& other)
    : declared_(other.declared_), shared_(true), types_(other.types_), version_(other.version_) {
    other.shared_ = true;
}

SchemaManager& SchemaManager::operator=(const SchemaManager& other) {
    if (this == &other) return *this;
    declared_ = other.declared_;
    shared_ = true;
    other.shared_ = true;
    types_ = other.types_;
    version_ = other.version_;
    return *this;
}

// The source gets a fresh empty block instead of a null pointer, since the other methods
// dereference declared_ without checking. The sharing flag travels with the block, so a moved
// manager still copies before writing if a third one sees the same block.
SchemaManager::SchemaManager(SchemaManager&& other) noexcept
    : declared_(std::exchange(other.declared_, std::make_shared<Declared>())), shared_(other.shared_.exchange(false)),
      types_(std::move(other.types_)), version_(std::exchange(other.version_, 0)) {}

SchemaManager& SchemaManager::operator=(SchemaManager&& other) noexcept {
    if (this == &other) return *this;
    declared_ = std::exchange(other.declared_, std::make_shared<Declared>());
    shared_ = other.shared_.exchange(false);
    types_ = std::move(other.types_);
    version_ = std::exchange(other.version_, 0);
    return *this;
}

// The counter is common to all managers, so two copies that diverge never get the same number. It
// starts handing out 1, which leaves 0 for a manager that has declared nothing. Relaxed order is
// enough because only uniqueness matters.
void SchemaManager::changed() {
    static std::atomic<std::uint64_t> last{0};
    version_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Must be called before changing declared_. Only this manager's flag is cleared: the other sharer
// keeps its own and makes its own copy at its next write. References into the old block do not
// point into the returned one.
SchemaManager::Declared& SchemaManager::own() {
    if (shared_.exchange(false)) declared_ = std::make_shared<Declared>(*declared_);
    return *declared_;
}

// The pattern form only has "_" turned into ".", so "a_b.C" is split as "a.b.C"; the cleaned form
// goes through CleanNamespace. Lookup of a concrete namespace uses the first, overlap checks and
// pattern matching the second.
SchemaManager::KeySegments SchemaManager::splitKey(const std::string& key) {
    std::string pattern = key;
    std::replace(pattern.begin(), pattern.end(), '_', '.');
    return {SplitSegments(pattern), SplitSegments(CleanNamespace(key))};
}

Status SchemaManager::AddTypes(const CustomTypes& types) {
    CustomTypes copy = types_;
    for (const auto& [name, fields] : types) {
        const std::string cleaned = CleanTypeName(name);
        if (cleaned.empty()) return fail("custom type name is empty");
        if (IsSupportedTypes(cleaned)) return fail(Sprintf("can't define primitive type as custom type %s", name));
        if (auto ok = ValidTypeName(name); !ok) return ok;
        // A name that is already known gets its fields replaced, not merged.
        copy[cleaned] = fields;
    }
    // A second pass, because a field may name a type that comes later in the same batch; by now
    // copy holds them all.
    for (const auto& [name, fields] : types) {
        const std::string cleaned = CleanTypeName(name);
        for (const auto& [field, record] : fields) {
            if (CleanTypeName(field).empty()) {
                return fail(Sprintf("custom type %q has field with empty name", cleaned));
            }
            const std::string t = CleanTypeName(record.Type);
            // A type may not be its own field directly, but an array of itself has a different
            // name and passes this comparison.
            if (!IsDefinedType(t, copy) || t == cleaned) {
                return fail(Sprintf("the type '%s' is not supported for field '%s', under the custom type '%s'",
                                    record.Type, field, name));
            }
        }
    }
    // Runs over old and new types together, as a new definition can close a loop through an old
    // one. It has to come before the leaf count, whose recursion would not end on a loop.
    if (const std::string chain = CycleFinder(copy).find(); !chain.empty()) {
        return fail(
            Sprintf("the custom types %s hold each other without an array in between, so they cannot "
                    "be expanded",
                    chain));
    }
    LeafCounter leaves(copy);
    for (const auto& [name, fields] : copy) {
        if (leaves.count(name) > kMaxCustomTypeLeaves) {
            return fail(Sprintf("the custom type '%s' expands into more than %d fields", name, kMaxCustomTypeLeaves));
        }
    }
    // Assigned into the same member, so references to types_ stay valid. Leaves expanded earlier
    // are not expanded again when a type they came from is replaced.
    types_ = std::move(copy);
    changed();
    return {};
}

// Recurses through fields until a type is no custom object: "app.db" with a type of fields host
// and port yields "app.db.host" and "app.db.port". Sensitivity is inherited downwards, so a
// sensitive parent makes all its leaves sensitive, while the description is that of the innermost
// field. Recursion ends because AddTypes admits no loops.
Status SchemaManager::expandSchema(const std::string& ns, const std::string& type, bool sensitive,
                                   const std::string& description, MutableExpansion& out) const {
    const std::string t = CleanTypeName(type);
    if (!IsDefinedType(t, types_)) return fail(Errorf(ErrTypeIsNotFound(), "%s has type %s", ns, t));
    if (isCustomObjectType(t)) {
        for (const auto& [field, record] : types_.at(t)) {
            auto ok =
                expandSchema(ns + "." + field, record.Type, sensitive || record.IsSensitive, record.Description, out);
            if (!ok) return ok;
        }
        return {};
    }
    out[ns] = std::make_shared<ExpandedSchema>(description, t, sensitive, ns);
    return {};
}

Result<ExpandedSchemaMap> SchemaManager::ExpandSchema(const std::string& ns, const SchemaPtr& schema) const {
    MutableExpansion out;
    if (auto ok = expandSchema(ns, schema->Type, schema->IsSensitive, schema->Description, out); !ok) {
        return ok.error();
    }
    ExpandedSchemaMap result;
    for (auto& [key, expanded] : out) {
        // Each leaf remembers the declaration it came from, so errors can name what was declared
        // and not just the leaf. This is done before the leaves go into the result map.
        expanded->SetOrigin(schema, ns);
        result.emplace(key, std::move(expanded));
    }
    return result;
}

namespace {

bool hasWildcard(const Segments& segs) { return std::ranges::any_of(segs, IsWildcardKey); }

// The case-folded key; its prefixes end before each ".", as segments hold none.
std::string foldedKey(const Segments& segs) {
    std::string out;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i > 0) out += '.';
        out += segs[i];
    }
    return LowerAscii(out);
}

}  // namespace

// Two plain keys overlap only when one equals the other or a prefix of it.
bool SchemaManager::conflicts(const Segments& cleaned) const {
    // The index holds text for exact lookups, which a "*" in the new key would defeat, so such a
    // key is compared with the existing keys one by one.
    if (hasWildcard(cleaned)) return firstConflict(cleaned) != nullptr;
    const Declared& d = *declared_;
    for (const Segments& other : d.wildcardKeys)
        if (ConflictMatchSegments(cleaned, other)) return true;
    const std::string whole = foldedKey(cleaned);
    // With "a.b.c" declared, the prefixes "a" and "a.b" are indexed. A new "a.b" is found among
    // the prefixes, a new "a.b.c.d" has the declared "a.b.c" as its own prefix in the loop below,
    // and "a.b.d" hits neither and is free.
    if (d.plainKeys.contains(whole) || d.plainPrefixes.contains(whole)) return true;
    for (size_t dot = whole.find('.'); dot != std::string::npos; dot = whole.find('.', dot + 1))
        if (d.plainKeys.contains(whole.substr(0, dot))) return true;
    return false;
}

// The returned pointer refers to a key inside the shared block, so use it before the declarations
// change.
const std::string* SchemaManager::firstConflict(const Segments& cleaned) const {
    for (const auto& [existing, existingSegs] : declared_->segments)
        if (ConflictMatchSegments(cleaned, existingSegs.cleaned)) return &existing;
    return nullptr;
}

// Has to run for each key added to segments, otherwise conflicts() would miss overlaps with it.
void SchemaManager::indexKey(Declared& declared, const Segments& cleaned) {
    if (hasWildcard(cleaned)) {
        declared.wildcardKeys.push_back(cleaned);
        return;
    }
    const std::string whole = foldedKey(cleaned);
    for (size_t dot = whole.find('.'); dot != std::string::npos; dot = whole.find('.', dot + 1))
        declared.plainPrefixes.insert(whole.substr(0, dot));
    declared.plainKeys.insert(whole);
}

Status SchemaManager::AddSchema(const std::string& ns, SchemaPtr schema) {
    if (auto it = declared_->origin.find(ns); it != declared_->origin.end()) {
        // Repeating an identical declaration succeeds without a new version; the comparison
        // applies to the namespace exactly as written.
        if (it->second->EqualTo(*schema)) return {};
        return fail(Errorf(ErrSchemaIsDuplicated(),
                           "the resource namespace '%s' has different type/description/isSensitive "
                           "attribute value from the original, cannot set it",
                           ns));
    }
    auto expanded = ExpandSchema(ns, schema);
    if (!expanded) return expanded.error();
    std::map<std::string, KeySegments> added;
    for (const auto& [key, leaf] : *expanded) {
        KeySegments segs = splitKey(key);
        if (conflicts(segs.cleaned)) {
            // The dereference relies on firstConflict() finding a key whenever conflicts() says
            // yes, so the two must keep the same idea of overlap.
            return fail(
                Sprintf("the resource namespace '%s' has a conflict/collision with existing resource "
                        "namespace '%s', cannot initialize it",
                        key, declared_->expanded.at(*firstConflict(segs.cleaned))->OriginName()));
        }
        added.emplace(key, std::move(segs));
    }
    // Taken only after the last check, so a refused declaration costs no copy of the shared block.
    Declared& d = own();
    for (auto& [key, leaf] : *expanded) d.expanded[key] = leaf;
    d.segments.merge(added);
    // Reads the segments back from the block, so it must follow the merge, which has moved them
    // out of added.
    for (const auto& [key, leaf] : *expanded) indexKey(d, d.segments.at(key).cleaned);
    d.origin.emplace(ns, std::move(schema));
    changed();
    return {};
}

// Scans all leaves and returns matches in key order; no match gives an empty list, not an error.
std::vector<ExpandedSchemaPtr> SchemaManager::MatchExpandedSchemas(std::string_view pattern) const {
    const std::string cleaned = CleanNamespace(pattern);
    const Segments patternSegs = SplitSegments(cleaned);
    std::vector<ExpandedSchemaPtr> out;
    for (const auto& [key, segs] : declared_->segments) {
        if (ExactlyMatchSegments(segs.cleaned, patternSegs)) out.push_back(declared_->expanded.at(key));
    }
    return out;
}

// Expects a namespace that is cleaned already. All leaves are scanned instead of stopping at the
// first hit, so that an ambiguous name is reported with the declarations involved; none and
// several give different errors.
Result<ExpandedSchemaPtr> SchemaManager::GetExpandedSchemaByNamespace(std::string_view cleaned) const {
    const Segments name = SplitSegments(cleaned);
    std::vector<ExpandedSchemaPtr> found;
    for (const auto& [key, segs] : declared_->segments) {
        if (WildcardMatchedSegments(name, segs.pattern)) found.push_back(declared_->expanded.at(key));
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        return fail(Errorf(ErrResourceNotFound(), "schema not found for namespace %s", cleaned));
    }
    std::string names;
    for (const auto& f : found) names += (names.empty() ? "" : ", ") + f->OriginName();
    return fail(Errorf(ErrSchemaMayHaveConflict(), "found multiple schemas for namespace %s: %s", cleaned, names));
}

}  // namespace ostrel
