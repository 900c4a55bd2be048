#include "store/storage.hpp"

#include <set>

#include <re2/re2.h>

#include "store/namespace.hpp"
#include "store/storage_schema.hpp"
#include "util/text.hpp"
#include "store/type_names.hpp"
#include "util/message.hpp"

namespace ostrel {

Status ValidateResource(const std::string& cleaned, const std::string& given, const Schema& schema,
                        const CustomTypes& types) {
    if (cleaned.find('.') == std::string::npos) {
        return fail(Sprintf("a resource namespace cannot be a single word/character as '%s', it must contain a "
                            "minimum of 2 words/characters with '.' or '_' delimiter",
                            given));
    }
    if (cleaned.size() > 1024) return fail("maximum limit of resource namespace is limited to 1024 characters");
    if (schema.Description.size() > 2048) {
        return fail("maximum limit of resource description is limited to 2048 characters");
    }
    static const RE2 pattern(R"(^[a-zA-Z]\w*([.][a-zA-Z]\w*|\.\*)*$)");
    if (!RE2::FullMatch(cleaned, pattern)) {
        return fail(Sprintf("invalid resource namespace '%s', delimiters '.' or '_' are not allowed at start or end "
                            "and only single delimiter is allowed between a word/character",
                            given));
    }
    const std::string type = LowerAscii(schema.Type);
    if (!types.contains(RemoveArrayPrefix(type)) && !IsSupportedTypes(type)) {
        return fail(Sprintf("the type '%s' is not defined/supported", schema.Type));
    }
    return {};
}

Result<Storage> Storage::NewStorage(bool jsonExtended) {
    Storage storage(jsonExtended);
    if (auto ok = storage.Initialize(&InternalSchemas(), nullptr); !ok) return std::unexpected(ok.error());
    return storage;
}

Storage Storage::DeclarationsOnly() const {
    Storage copy(false);
    if (Resources) copy.Resources = Resources->CloneSchemas();
    copy.DynamicResourcesCount = DynamicResourcesCount;
    copy.Types = Types;
    return copy;
}

Store& Storage::resources() {
    if (!Resources) Resources = NewTreeStore();
    return *Resources;
}

Status Storage::Initialize(const SchemaMap* schemas, const CustomTypes* types) {
    Store& store = resources();
    if (types != nullptr) {
        for (const auto& [name, fields] : *types) {
            const std::string cleaned = CleanTypeName(name);
            if (auto ok = ValidTypeName(cleaned); !ok) return ok;
            Types[cleaned] = fields;
        }
    }
    if (schemas != nullptr) {
        for (const auto& [ns, schema] : *schemas) {
            if (auto ok = ValidTypeName(RemoveArrayPrefix(schema.Type)); !ok) return ok;
            if (auto ok = ValidateResource(CleanNamespace(ns), ns, schema, Types); !ok) return ok;
        }
    }
    static const SchemaMap none;
    if (auto ok = store.Build(schemas != nullptr ? *schemas : none, Types); !ok) return ok;
    DynamicResourcesCount = static_cast<int>(store.GetSchemas().size());
    return {};
}

Status Storage::ValidateAndInitializeSchema(const SchemaMap& schemas) {
    if (schemas.size() + static_cast<size_t>(DynamicResourcesCount) > static_cast<size_t>(kMaxDynamicResources)) {
        return fail(Sprintf("limit error: the maximum number of dynamic resources allowed is %d", kMaxDynamicResources));
    }
    for (const auto& [ns, schema] : schemas) {
        if (InternalSchemas().contains(LowerAscii(ns))) {
            return fail(Sprintf("the resource namespace '%s' is already being used internally, please use a "
                                "different resource namespace",
                                ns));
        }
    }
    return Initialize(&schemas, nullptr);
}

Status Storage::ValidateAndInitializeType(const CustomTypes& types) {
    std::set<std::string> known;
    for (const auto& [name, fields] : types) {
        const std::string cleaned = CleanTypeName(name);
        if (cleaned.empty()) return fail("custom type name is empty");
        if (IsSupportedTypes(cleaned)) return fail(Sprintf("can't define primitive type as custom type %s", cleaned));
        if (auto ok = ValidTypeName(name); !ok) return ok;
        known.insert(cleaned);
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

Result<Value> Storage::Get(std::string_view ns) { return resources().Get(ns); }

Result<Value> Storage::GetMasked(std::string_view ns) { return resources().GetMasked(ns); }

Result<ExpandedResourcePtr> Storage::GetExpandedResource(std::string_view ns) {
    return resources().GetExpandedResource(ns);
}

std::vector<ExpandedSchemaPtr> Storage::MatchExpandedSchemas(std::string_view pattern) {
    return resources().MatchExpandedSchemas(pattern);
}

ExpandedResources Storage::AllExpandedResources() { return resources().AllExpandedResources(); }

Result<ExpandedResources> Storage::Append(std::string_view ns, const Value& value) {
    return resources().Append(ns, value);
}

Result<ExpandedResources> Storage::Set(std::string_view ns, const Value& value) {
    if (value.is_null()) return ExpandedResources{};
    return resources().Set(ns, value);
}

Result<ExpandedResources> Storage::SetOrAppend(std::string_view ns, const Value& value) {
    return resources().SetOrAppend(ns, value);
}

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

Result<std::string> Storage::MarshalJSON() { return resources().MarshalJSON(); }

Status Storage::WriteJson(JsonWriter& w, bool masked) { return resources().WriteJson(w, masked); }

Status Storage::UnmarshalJSON(std::string_view json) { return resources().UnmarshalJSON(json, reading()); }

Status Storage::UnmarshalValue(Value data) { return resources().UnmarshalValue(std::move(data), reading()); }

ValueReading Storage::reading() const { return JSONExtended ? ValueReading::Extended : ValueReading::Plain; }

SchemaMap Storage::Schema() const { return Resources ? Resources->GetSchemas() : SchemaMap{}; }

}  // namespace ostrel
