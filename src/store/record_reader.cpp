#include "store/record_reader.hpp"

#include "util/message.hpp"

namespace ostrel {

namespace {

Error notObject(const OrderedJson& j, std::string_view what) {
    return Error(Sprintf("json: cannot unmarshal %s into %s of type object", std::string(j.type_name()), what));
}

// Calls `member(name, value)` for every member in text order.
template <typename F>
Status eachMember(const OrderedJson& j, std::string_view what, F&& member) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(notObject(j, what));
    for (const auto& [name, value] : j.items()) {
        if (auto ok = member(name, value); !ok) return ok;
    }
    return {};
}

Status readString(const OrderedJson& j, std::string_view what, std::string& into) {
    auto s = JsonString(j, what);
    if (!s) return s.error();
    into = std::move(*s);
    return {};
}

Status readBool(const OrderedJson& j, std::string_view what, bool& into) {
    auto b = JsonBool(j, what);
    if (!b) return b.error();
    into = *b;
    return {};
}

}  // namespace

Result<Schema> ReadSchema(const OrderedJson& j) {
    Schema s;
    auto ok = eachMember(j, "Schema", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "description")) return readString(v, "Schema.description", s.Description);
        if (MemberNameIs(name, "type")) return readString(v, "Schema.type", s.Type);
        if (MemberNameIs(name, "isSensitive")) return readBool(v, "Schema.isSensitive", s.IsSensitive);
        if (MemberNameIs(name, "isDeprecated")) return readBool(v, "Schema.isDeprecated", s.IsDeprecated);
        if (MemberNameIs(name, "deprecationMessage"))
            return readString(v, "Schema.deprecationMessage", s.DeprecationMessage);
        if (MemberNameIs(name, "renamedTo")) return readString(v, "Schema.renamedTo", s.RenamedTo);
        return {};
    });
    if (!ok) return ok.error();
    return s;
}

Result<SchemaMap> ReadSchemaMap(const OrderedJson& j, std::string_view what, bool refuseNull) {
    SchemaMap out;
    auto ok = eachMember(j, what, [&](const std::string& ns, const OrderedJson& v) -> Status {
        if (refuseNull && v.is_null())
            return fail(Sprintf("the %s entry for resource namespace '%s' is null", what, ns));
        auto s = ReadSchema(v);
        if (!s) return s.error();
        out.insert_or_assign(ns, std::move(*s));
        return {};
    });
    if (!ok) return ok.error();
    return out;
}

Result<CustomTypes> ReadTypes(const OrderedJson& j) {
    CustomTypes out;
    auto ok = eachMember(j, "types", [&](const std::string& type, const OrderedJson& fields) -> Status {
        CustomType parsed;
        auto inner = eachMember(fields, "types", [&](const std::string& field, const OrderedJson& v) -> Status {
            auto s = ReadSchema(v);
            if (!s) return s.error();
            parsed.insert_or_assign(field, std::move(*s));
            return {};
        });
        if (!inner) return inner;
        out.insert_or_assign(type, std::move(parsed));
        return {};
    });
    if (!ok) return ok.error();
    return out;
}

Result<WorkflowInfo> ReadWorkflowInfo(const OrderedJson& j) {
    WorkflowInfo info;
    auto ok = eachMember(j, "WorkflowInfo", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "name")) return readString(v, "WorkflowInfo.name", info.Name);
        if (MemberNameIs(name, "version")) return readString(v, "WorkflowInfo.version", info.Version);
        return {};
    });
    if (!ok) return ok.error();
    return info;
}

Result<std::shared_ptr<AdapterConfig>> ReadAdapterConfig(const OrderedJson& j) {
    auto config = std::make_shared<AdapterConfig>();
    std::string status;
    auto ok = eachMember(j, "AdapterConfig", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "name")) return readString(v, "AdapterConfig.name", config->Name);
        if (MemberNameIs(name, "id")) return readString(v, "AdapterConfig.id", config->Id);
        if (MemberNameIs(name, "version")) return readString(v, "AdapterConfig.version", config->Version);
        if (MemberNameIs(name, "type")) return readString(v, "AdapterConfig.type", config->Type);
        if (MemberNameIs(name, "stage")) return readString(v, "AdapterConfig.stage", config->Stage);
        if (MemberNameIs(name, "status")) return readString(v, "AdapterConfig.status", status);
        if (MemberNameIs(name, "CacheDir")) return readString(v, "AdapterConfig.CacheDir", config->CacheDir);
        if (MemberNameIs(name, "model")) {
            auto model = ReadSchemaMap(v, "model", false);
            if (!model) return model.error();
            config->Model = std::move(*model);
            return {};
        }
        if (MemberNameIs(name, "config")) {
            // Kept as read (an explicit null included); the adapter type decodes it.
            config->Config = v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            return {};
        }
        return {};
    });
    if (!ok) return ok.error();
    config->SetStatus(ParseAdapterStatus(status).value_or(AdapterStatus::None));
    return config;
}

}  // namespace ostrel
