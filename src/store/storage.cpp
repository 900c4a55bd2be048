/*
 * Stores resource values in a tree of nodes, where each value is governed by the one leaf schema
 * that matches its namespace. Most accesses clean the namespace, let initResource find the schema
 * and prepare the node, and then hand the operation to the root. Declarations enter through
 * Initialize, directly or after stricter checks, and must be there before values can be set.
 * Loading JSON takes a more lenient path that skips undeclared members and mask texts. The tree is
 * created on first use, so const methods have to cope with its absence.
 */
#include "store/storage.hpp"

#include <set>
#include <utility>

#include <re2/re2.h>

#include "store/compact_list.hpp"
#include "store/data_section.hpp"
#include "store/namespace.hpp"
#include "store/node.hpp"
#include "store/schema_manager.hpp"
#include "store/storage_schema.hpp"
#include "store/type_conversions.hpp"
#include "store/type_names.hpp"
#include "util/json_reader.hpp"
#include "util/mask_text.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

// The order of members matters: layouts refers to the types inside schemas, and root is given a
// pointer to layouts, so each must be built before and destroyed after the next. For the same
// reason schemas may be assigned to but the tree itself must stay at one address.
struct Storage::Tree {
    SchemaManager schemas;
    ElementLayouts layouts{schemas.Types()};
    std::shared_ptr<Node> root = Node::NewRoot(&layouts);
};

// Checks the cleaned name and uses the given one in messages. The types are looked up in lower
// case, so their keys must be lower case too. Lengths are counted in bytes, and a name of exactly
// 1024 still passes.
Status ValidateResource(const std::string& cleaned, const std::string& given, const Schema& schema,
                        const CustomTypes& types) {
    if (cleaned.find('.') == std::string::npos) {
        return fail(
            Sprintf("a resource namespace cannot be a single word/character as '%s', it must contain a "
                    "minimum of 2 words/characters with '.' or '_' delimiter",
                    given));
    }
    if (cleaned.size() > 1024) return fail("maximum limit of resource namespace is limited to 1024 characters");
    if (schema.Description.size() > 2048) {
        return fail("maximum limit of resource description is limited to 2048 characters");
    }
    // Names start with a letter and "*" may stand only as a whole later segment: "app.*.name"
    // matches, while "*.name" and "app..name" do not. Being static, the pattern is compiled once.
    static const RE2 pattern(R"(^[a-zA-Z]\w*([.][a-zA-Z]\w*|\.\*)*$)");
    if (!RE2::FullMatch(cleaned, pattern)) {
        return fail(
            Sprintf("invalid resource namespace '%s', delimiters '.' or '_' are not allowed at start or end "
                    "and only single delimiter is allowed between a word/character",
                    given));
    }
    const std::string type = LowerAscii(schema.Type);
    // The array mark is removed for the custom lookup, so "[]conn" is accepted when "conn" is
    // known.
    if (!types.contains(RemoveArrayPrefix(type)) && !IsSupportedTypes(type)) {
        return fail(Sprintf("the type '%s' is not defined/supported", schema.Type));
    }
    return {};
}

Storage::Storage(ValueReading reading) : reading_(reading) {}

// Defaulted here, below the definition of Tree, because destroying or replacing the owned tree
// needs the complete type.
Storage::~Storage() = default;
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;

// Creates the tree on first use. Const methods cannot call it and test tree_ instead.
Storage::Tree& Storage::tree() {
    if (!tree_) tree_ = std::make_unique<Tree>();
    return *tree_;
}

// A new store already holds the internal declarations, and these count in dynamicResources_.
Result<Storage> Storage::NewStorage(ValueReading reading) {
    Storage storage(reading);
    if (auto ok = storage.Initialize(&InternalSchemas(), nullptr); !ok) return ok.error();
    return storage;
}

// Copies declarations but no values: the new tree keeps its own empty root. Assigning the schema
// manager shares its block of declarations, so this stays cheap however many there are.
Storage Storage::DeclarationsOnly(ValueReading reading) const {
    Storage copy(reading);
    if (tree_) copy.tree().schemas = tree_->schemas;
    copy.dynamicResources_ = dynamicResources_;
    return copy;
}

// Gives 0 without a tree, the same number a manager has before its first change.
std::uint64_t Storage::DeclarationsVersion() const { return tree_ ? tree_->schemas.Version() : 0; }

// Either argument may be null. Names, limits and types are checked for the whole batch before the
// first declaration is made.
Status Storage::Initialize(const SchemaMap* schemas, const CustomTypes* types) {
    Tree& t = tree();
    CustomTypes added;
    if (types != nullptr) {
        for (const auto& [name, fields] : *types) {
            const std::string cleaned = CleanTypeName(name);
            if (auto ok = ValidTypeName(cleaned); !ok) return ok;
            added[cleaned] = fields;
        }
    }
    if (schemas != nullptr) {
        // Declarations may use the types declared with them.
        CustomTypes withAdded;
        if (!added.empty()) {
            withAdded = t.schemas.Types();
            for (const auto& [name, fields] : added) withAdded[name] = fields;
        }
        // Bound by reference so that the known types are copied only when this call brings new
        // ones.
        const CustomTypes& known = added.empty() ? t.schemas.Types() : withAdded;
        for (const auto& [ns, schema] : *schemas) {
            if (auto ok = ValidTypeName(RemoveArrayPrefix(schema.Type)); !ok) return ok;
            if (auto ok = ValidateResource(CleanNamespace(ns), ns, schema, known); !ok) return ok;
        }
    }
    // Types go in first, since AddSchema expands a declaration at once and fails on a type it does
    // not know.
    if (!added.empty()) {
        if (auto ok = t.schemas.AddTypes(added); !ok) return ok;
    }
    if (schemas != nullptr) {
        for (const auto& [ns, schema] : *schemas) {
            if (auto ok = t.schemas.AddSchema(ns, std::make_shared<const ostrel::Schema>(schema)); !ok) return ok;
        }
    }
    // Taken from the number of declarations instead of being added up, so declaring the same
    // namespace again does not count twice.
    dynamicResources_ = static_cast<int>(t.schemas.Origin().size());
    return {};
}

namespace {

// Whether `ns` is declared exactly as the internal declaration of that name.
bool isBuiltInDeclaration(const std::string& ns, const Schema& schema) {
    auto it = InternalSchemas().find(ns);
    // The second lookup lets a built-in name written in another letter case count as built in.
    if (it == InternalSchemas().end()) it = InternalSchemas().find(LowerAscii(ns));
    return it != InternalSchemas().end() && it->second.EqualTo(schema);
}

}  // namespace

Status Storage::ValidateAndInitializeSchema(const SchemaMap& schemas) {
    // A state this program wrote lists the internal declarations too: those
    // declared exactly as built in are no new declarations.
    SchemaMap own;
    for (const auto& [ns, schema] : schemas) {
        if (!isBuiltInDeclaration(ns, schema)) own.emplace(ns, schema);
    }
    // The limit is tested on what would be added plus what is there, before anything is declared.
    if (own.size() + static_cast<size_t>(dynamicResources_) > static_cast<size_t>(kMaxDynamicResources)) {
        return fail(
            Sprintf("limit error: the maximum number of dynamic resources allowed is %d", kMaxDynamicResources));
    }
    for (const auto& [ns, schema] : own) {
        // Exact repeats of internal declarations were dropped above, so a name found here differs
        // from the built-in one in its attributes and is refused.
        if (InternalSchemas().contains(LowerAscii(ns))) {
            return fail(
                Sprintf("the resource namespace '%s' is already being used internally, please use a "
                        "different resource namespace",
                        ns));
        }
    }
    return Initialize(&own, nullptr);
}

// Stricter than Initialize: a field may use only primitive types and types of this same batch, not
// those the store already has. Names are collected first, so the order within the batch does not
// matter.
Status Storage::ValidateAndInitializeType(const CustomTypes& types) {
    std::set<std::string> known;
    for (const auto& [name, fields] : types) {
        const std::string cleaned = CleanTypeName(name);
        if (cleaned.empty()) return fail("custom type name is empty");
        if (IsSupportedTypes(cleaned)) return fail(Sprintf("can't define primitive type as custom type %s", cleaned));
        if (auto ok = ValidTypeName(name); !ok) return ok;
        known.insert(cleaned);
        // For "conn" both "conn" and "[]conn" become known, so fields can hold one or a list. The
        // self check below refuses "conn" inside itself but lets "[]conn" through.
        known.insert("[]" + cleaned);
    }
    for (const auto& [name, fields] : types) {
        const std::string self = CleanTypeName(name);
        for (const auto& [field, record] : fields) {
            if (field.empty()) return fail("custom type param name is empty");
            const std::string t = CleanTypeName(record.Type);
            if (!IsSupportedTypes(t) && (!known.contains(t) || t == self)) {
                return fail(Sprintf("the type '%s' is not supported for field '%s', under the custom type '%s'",
                                    record.Type, field, name));
            }
        }
    }
    return Initialize(nullptr, &types);
}

// Runs ahead of nearly all accesses. It fails when no schema or more than one matches, so later
// steps can count on a single governing schema, and then has the root add the node for that name.
Status Storage::initResource(const std::string& cleaned) {
    if (cleaned == "*") return fail(Sprintf("a basic namespace without '*' is expected, but got: %s", cleaned));
    Tree& t = tree();
    auto schema = t.schemas.GetExpandedSchemaByNamespace(cleaned);
    if (!schema) return schema.error();
    return t.root->Add(cleaned, *schema, t.schemas.Types());
}

Result<Value> Storage::read(std::string_view ns, bool masked) {
    const std::string cleaned = CleanNamespace(ns);
    // An empty namespace means the whole tree, which has no schema of its own, so the lookup is
    // skipped.
    if (!cleaned.empty()) {
        if (auto ok = initResource(cleaned); !ok) return ok.error();
    }
    return tree().root->Get(cleaned, masked);
}

// Not const, because even a read may create the tree and add a node.
Result<Value> Storage::Get(std::string_view ns) { return read(ns, false); }

Result<Value> Storage::GetMasked(std::string_view ns) { return read(ns, true); }

Result<ExpandedResourcePtr> Storage::GetExpandedResource(std::string_view ns) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->GetExpandedResource(cleaned);
}

// Only consults the schemas and adds no node. A namespace with no schema, or with several, counts
// as not sensitive.
bool Storage::IsSensitive(std::string_view ns) const {
    if (!tree_) return false;
    auto schema = tree_->schemas.GetExpandedSchemaByNamespace(CleanNamespace(ns));
    return schema && (*schema)->IsSensitive;
}

Result<Value> Storage::Take(std::string_view ns) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->Take(cleaned);
}

Result<std::optional<MovedElements>> Storage::TakeElements(std::string_view ns) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->TakeElements(cleaned);
}

Result<std::optional<ExpandedResources>> Storage::AppendElements(std::string_view ns, MovedElements& moved,
                                                                 Reports reports) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->AppendElements(cleaned, moved, reports);
}

std::vector<ExpandedSchemaPtr> Storage::MatchExpandedSchemas(std::string_view pattern) {
    return tree().schemas.MatchExpandedSchemas(pattern);
}

ExpandedResources Storage::AllExpandedResources() { return tree().root->AllExpandedResources(); }

Result<ExpandedResources> Storage::Append(std::string_view ns, const Value& value, Reports reports) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->Append(cleaned, value, reports);
}

Result<ExpandedResources> Storage::Set(std::string_view ns, const Value& value, Reports reports) {
    // Null is accepted before the namespace is looked at, so setting null succeeds and changes
    // nothing even for an undeclared name. Append and SetOrAppend have no such shortcut and pass
    // null on to the tree.
    if (value.is_null()) return ExpandedResources{};
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->Set(cleaned, value, reports);
}

Result<ExpandedResources> Storage::SetOrAppend(std::string_view ns, const Value& value, Reports reports) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return ok.error();
    return tree().root->SetOrAppend(cleaned, value, reports);
}

// Results follow the order of the patterns, and a resource that matches two patterns is listed
// twice.
ExpandedResources Storage::MatchResourcesBySchemaPatterns(const std::vector<std::string>& patterns) {
    const ExpandedResources all = AllExpandedResources();
    ExpandedResources out;
    for (const auto& pattern : patterns) {
        for (const auto& resource : all) {
            if (ResourceMatched(*resource, pattern)) out.push_back(resource);
        }
    }
    return out;
}

// Gives compact text with unmasked values, so sensitive ones appear as they are.
Result<std::string> Storage::MarshalJSON() {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
    if (auto ok = WriteJson(w, false); !ok) return ok.error();
    return w.Finish();
}

Status Storage::WriteJson(JsonWriter& w, bool masked) { return tree().root->Write(w, masked); }

Status Storage::loadPair(const std::string& key, const Value& value) {
    const std::string cleaned = CleanNamespace(key);
    // Members without a (single) schema are not ours to read.
    if (!initResource(cleaned)) return {};
    Tree& t = tree();
    // Stays null unless a text is converted into a list below; null then means that the value is
    // stored as given.
    Value parsed;
    if (reading_ == ValueReading::Extended) {
        auto resource = t.root->GetExpandedResource(cleaned);
        if (!resource) return {};
        // In extended reading a plain text given for an array resource is split into a list
        // according to the declared type.
        if (value.holds<std::string>() && (*resource)->IsArray()) {
            auto list = ParseSliceValues((*resource)->GetType(), key, value.as<std::string>());
            if (!list) return list.error();
            parsed = std::move(*list);
        }
    }
    auto r = t.root->SetLenient(cleaned, parsed.is_null() ? value : parsed);
    if (!r) return r.error();
    return {};
}

// A list of custom objects or of texts is read from its text straight into the
// store; any other value is parsed on its own, one pair at a time.
Status Storage::loadText(const std::string& key, std::string_view text, std::vector<std::string>* masked) {
    // Looks at the first character alone, so the text must come without leading blanks.
    if (!text.empty() && text.front() == '[') {
        const std::string cleaned = CleanNamespace(key);
        if (!initResource(cleaned)) return {};
        bool sawMaskText = false;
        auto read = tree().root->SetLenientListText(cleaned, text, &sawMaskText);
        if (!read) return read.error();
        if (sawMaskText && masked != nullptr) masked->push_back(key);
        // False means that the list was not taken over directly; it then goes through the general
        // parse below.
        if (*read) return {};
    }
    auto value = ReadJsonValue(text);
    if (!value) return value.error();
    return loadPair(key, *value);
}

bool Storage::isMaskedValue(const std::string& key, std::string_view text) const {
    // Any spelling of the text counts, escapes included; longer texts cannot be it.
    if (text.empty() || text.front() != '"' || text.size() > 8 * kMaskText.size()) return false;
    auto value = ReadJsonValue(text);
    // Unreadable text is no mask; loadText parses it again and reports the error.
    if (!value || *value != Value(std::string(kMaskText))) return false;
    return IsSensitive(key);
}

// Mask texts are skipped, so they never replace a real value, and are listed under the key as
// written when masked is given. The first error ends the loading, with earlier pairs already
// stored.
Status Storage::UnmarshalTexts(const std::map<std::string, std::string_view>& pairs, std::vector<std::string>* masked) {
    for (const auto& [key, text] : pairs) {
        if (isMaskedValue(key, text)) {
            if (masked != nullptr) masked->push_back(key);
            continue;
        }
        if (auto ok = loadText(key, text, masked); !ok) return ok;
    }
    return {};
}

Status Storage::UnmarshalJSON(std::string_view json) {
    // The text is checked as a whole first, because the split into pairs works on text known to be
    // valid.
    if (auto ok = CheckJsonText(json); !ok) return ok.error();
    auto pairs = CheckedNamespaceTexts(json);
    if (!pairs) return pairs.error();
    // No list is passed, so mask texts are skipped here without a report.
    return UnmarshalTexts(*pairs);
}

// Returns a copy of the declarations as they were made, built-in ones included, not the leaves
// they expand into.
SchemaMap Storage::Schema() const {
    SchemaMap out;
    if (!tree_) return out;
    for (const auto& [ns, schema] : tree_->schemas.Origin()) out.emplace(ns, *schema);
    return out;
}

// Finds a declaration only by the exact name it was declared with, with no cleaning or wildcard
// matching. The pointer belongs to the store, so do not keep it longer than the declaration.
const Schema* Storage::FindSchema(const std::string& ns) const {
    if (!tree_) return nullptr;
    const auto& origin = tree_->schemas.Origin();
    auto it = origin.find(ns);
    return it == origin.end() ? nullptr : it->second.get();
}

const CustomTypes& Storage::GetTypes() const {
    // A lasting empty map, so a reference can be returned even when there is no tree.
    static const CustomTypes none;
    return tree_ ? tree_->schemas.Types() : none;
}

}  // namespace ostrel
