/*
 * Keeps declared resources in a tree whose nodes are grown on demand. An access cleans the
 * namespace, lets initResource find its schema and grow the nodes, and then hands the work to the
 * root node, so declarations have to be in Schemas before a namespace can be used. Data sections
 * take a longer path: the text is parsed, nested objects are flattened to dotted keys, and the
 * pairs are loaded one by one through the same growing step.
 */
#include <utility>

#include "store/namespace.hpp"
#include "store/node.hpp"
#include "store/store.hpp"
#include "store/type_conversions.hpp"
#include "util/json_value.hpp"
#include "util/json_writer.hpp"
#include "util/message.hpp"

namespace ostrel {

// Schemas and layouts_ are declared before root_, so both are already constructed when the root is
// given this store's address. Reordering the members would break that.
TreeStore::TreeStore() : root_(Node::NewRoot(this)) {}

TreeStore::~TreeStore() = default;

std::unique_ptr<Store> NewTreeStore() { return std::make_unique<TreeStore>(); }

std::unique_ptr<Store> TreeStore::CloneSchemas() const {
    // The new store brings its own empty root and its own layouts; only the declarations are
    // assigned, as a whole rather than through AddSchema.
    auto copy = std::make_unique<TreeStore>();
    copy->Schemas = Schemas;
    return copy;
}

// Expects a namespace that CleanNamespace has already treated. It runs before each access, so Add
// also receives namespaces whose nodes exist already.
Status TreeStore::initResource(const std::string& cleaned) {
    if (cleaned == "*") return fail(Sprintf("a basic namespace without '*' is expected, but got: %s", cleaned));
    auto schema = Schemas.GetExpandedSchemaByNamespace(cleaned);
    if (!schema) return std::unexpected(schema.error());
    return root_->Add(cleaned, *schema, Schemas.Types());
}

Status TreeStore::AddSchema(const std::string& ns, const Schema& schema) {
    // The schema is copied into shared, constant storage, so the caller's object may go away
    // afterwards.
    return Schemas.AddSchema(ns, std::make_shared<const Schema>(schema));
}

ExpandedResources TreeStore::AllExpandedResources() const { return root_->AllExpandedResources(); }

// Stops at the first failure and takes nothing back: if the second of three schemas fails, the
// first stays declared and the third is not tried. When the types fail, no schema is tried.
Status TreeStore::Build(const SchemaMap& schemas, const CustomTypes& types) {
    if (auto ok = Schemas.AddTypes(types); !ok) return ok;
    for (const auto& [ns, schema] : schemas) {
        if (auto ok = AddSchema(ns, schema); !ok) return ok;
    }
    return {};
}

Result<Value> TreeStore::read(std::string_view ns, bool masked) {
    const std::string cleaned = CleanNamespace(ns);
    // The empty namespace means the root itself, which exists from construction and has no schema
    // to look up. For other names even a read may grow nodes.
    if (!cleaned.empty()) {
        if (auto ok = initResource(cleaned); !ok) return std::unexpected(ok.error());
    }
    return root_->Get(cleaned, masked);
}

Result<Value> TreeStore::Get(std::string_view ns) { return read(ns, false); }

Result<Value> TreeStore::GetMasked(std::string_view ns) { return read(ns, true); }

Result<ExpandedResourcePtr> TreeStore::GetExpandedResource(std::string_view ns) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return std::unexpected(ok.error());
    return root_->GetExpandedResource(cleaned);
}

Result<ExpandedResources> TreeStore::Set(std::string_view ns, const Value& value) {
    // The same cleaned text has to go to both calls below, since the nodes are grown under that
    // name and then looked up by it.
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return std::unexpected(ok.error());
    return root_->Set(cleaned, value);
}

Result<ExpandedResources> TreeStore::SetOrAppend(std::string_view ns, const Value& value) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return std::unexpected(ok.error());
    return root_->SetOrAppend(cleaned, value);
}

Result<ExpandedResources> TreeStore::Append(std::string_view ns, const Value& value) {
    const std::string cleaned = CleanNamespace(ns);
    if (auto ok = initResource(cleaned); !ok) return std::unexpected(ok.error());
    return root_->Append(cleaned, value);
}

SchemaMap TreeStore::GetSchemas() const {
    SchemaMap out;
    for (const auto& [ns, schema] : Schemas.Origin()) out.emplace(ns, *schema);
    return out;
}

std::vector<ExpandedSchemaPtr> TreeStore::MatchExpandedSchemas(std::string_view pattern) const {
    return Schemas.MatchExpandedSchemas(pattern);
}

Result<std::string> TreeStore::MarshalJSON() {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
    // On failure the partly written text is dropped with `w`.
    if (auto ok = WriteJson(w, false); !ok) return std::unexpected(ok.error());
    return w.Finish();
}

Status TreeStore::WriteJson(JsonWriter& w, bool masked) const { return root_->Write(w, masked); }

Status TreeStore::loadPair(const std::string& key, const Value& value, ValueReading reading) {
    const std::string cleaned = CleanNamespace(key);
    // Members without a (single) schema are not ours to read.
    if (!initResource(cleaned)) return {};
    // Stays null unless a text was split into a list; null then tells the SetLenient call below to
    // use the original value. In Extended reading "a, b" becomes two elements for a "[]string"
    // resource but remains one text for a "string" one.
    Value parsed;
    if (reading == ValueReading::Extended) {
        auto resource = root_->GetExpandedResource(cleaned);
        if (!resource) return {};
        if (value.holds<std::string>() && (*resource)->IsArray()) {
            auto list = ParseSliceValues((*resource)->GetType(), key, value.as<std::string>());
            if (!list) return std::unexpected(list.error());
            parsed = std::move(*list);
        }
    }
    auto r = root_->SetLenient(cleaned, parsed.is_null() ? value : parsed);
    if (!r) return std::unexpected(r.error());
    return {};
}

Status TreeStore::UnmarshalValue(Value data, ValueReading reading) {
    auto pairs = NamespaceValuePairs(std::move(data));
    if (!pairs) return std::unexpected(pairs.error());
    // The first failing pair ends the load, and the pairs before it remain set.
    for (auto& [key, value] : *pairs) {
        if (auto ok = loadPair(key, value, reading); !ok) return ok;
        value = Value();  // read into the store: the parsed copy can go
    }
    return {};
}

Status Store::UnmarshalJSON(std::string_view json, ValueReading reading) {
    auto data = ParseJsonValue(json);
    if (!data) return std::unexpected(data.error());
    return UnmarshalValue(std::move(*data), reading);
}

namespace {

// Leaves are moved out, so `object` is hollow afterwards. {"a": {"b": 1, "c": {"d": 2}}} gives
// "a.b" = 1 and "a.c.d" = 2. Lists count as leaves, and an empty nested object leaves no pair
// behind.
void flatten_into(ValueMap& out, const std::string& prefix, ValueMap& object) {
    for (auto& [key, value] : object) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (auto* inner = value.get_if<ValueMap>()) {
            flatten_into(out, name, *inner);
        } else {
            // A key may itself contain dots, so "a.b" and a "b" inside "a" can meet under one
            // name; the one visited later wins.
            out.insert_or_assign(name, std::move(value));
        }
    }
}

}  // namespace

ValueMap FlattenNamespaceValuePairs(ValueMap object) {
    ValueMap out;
    flatten_into(out, "", object);
    return out;
}

Result<ValueMap> NamespaceValuePairs(Value data) {
    auto* object = data.get_if<ValueMap>();
    if (object == nullptr) {
        return fail(Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}", kind_name(data)));
    }
    return FlattenNamespaceValuePairs(std::move(*object));
}

Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json) {
    auto data = ParseJsonValue(json);
    if (!data) return std::unexpected(data.error());
    return NamespaceValuePairs(std::move(*data));
}

}  // namespace ostrel
