/*
 * Decodes the JSON records of schemas, custom types, workflow entries and adapters into their
 * structs. Each reader hands eachMember a callback that picks out members and fills a local
 * result, which is returned only when the whole walk succeeded. The first error stops the walk and
 * is passed up. ReadSchemaMap and ReadTypes build on ReadSchema, and ReadAdapterConfig uses
 * ReadSchemaMap for its model.
 */
#include "store/record_reader.hpp"

#include "util/message.hpp"

namespace ostrel {

namespace {

// Calls `member(name, value)` for every member in text order.
template <typename F>
Status eachMember(const OrderedJson& j, std::string_view what, F&& member) {
    // Null passes as a record with no members, so the caller's defaults stay; any other kind that
    // is not an object is an error.
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(WrongJsonKind(j, what, "an object"));
    for (const auto& [name, value] : j.items()) {
        if (auto ok = member(name, value); !ok) return ok;
    }
    return {};
}

// Writes to `into` only on success, so a failed member leaves the field as it was.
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
    // Since names ignore case, "Type" and "type" in one record both land in s.Type, and the later
    // one wins.
    auto ok = eachMember(j, "a declaration", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "description")) return readString(v, "\"description\" of a declaration", s.Description);
        if (MemberNameIs(name, "type")) return readString(v, "\"type\" of a declaration", s.Type);
        if (MemberNameIs(name, "isSensitive")) return readBool(v, "\"isSensitive\" of a declaration", s.IsSensitive);
        if (MemberNameIs(name, "isDeprecated")) return readBool(v, "\"isDeprecated\" of a declaration", s.IsDeprecated);
        if (MemberNameIs(name, "deprecationMessage"))
            return readString(v, "\"deprecationMessage\" of a declaration", s.DeprecationMessage);
        if (MemberNameIs(name, "renamedTo")) return readString(v, "\"renamedTo\" of a declaration", s.RenamedTo);
        return {};
    });
    if (!ok) return ok.error();
    return s;
}

Result<SchemaMap> ReadSchemaMap(const OrderedJson& j, std::string_view what, bool refuseNull) {
    SchemaMap out;
    auto ok = eachMember(j, Sprintf("\"%s\"", what), [&](const std::string& ns, const OrderedJson& v) -> Status {
        // Tested here because ReadSchema would take null for an empty declaration.
        if (refuseNull && v.is_null())
            return fail(Sprintf("the %s entry for resource namespace '%s' is null", what, ns));
        auto s = ReadSchema(v);
        if (!s) return s.error();
        // Namespaces are kept as spelled, with their case, unlike the member names inside each
        // entry.
        out.insert_or_assign(ns, std::move(*s));
        return {};
    });
    if (!ok) return ok.error();
    return out;
}

Result<CustomTypes> ReadTypes(const OrderedJson& j) {
    CustomTypes out;
    auto ok = eachMember(j, "\"types\"", [&](const std::string& type, const OrderedJson& fields) -> Status {
        CustomType parsed;
        // A type whose fields are null is kept, with no fields, rather than dropped.
        auto inner = eachMember(fields, "a custom type", [&](const std::string& field, const OrderedJson& v) -> Status {
            auto s = ReadSchema(v);
            if (!s) return s.error();
            parsed.insert_or_assign(field, std::move(*s));
            return {};
        });
        // An error in a field ends the outer walk too, as eachMember returns the first failed
        // status.
        if (!inner) return inner;
        out.insert_or_assign(type, std::move(parsed));
        return {};
    });
    if (!ok) return ok.error();
    return out;
}

Result<WorkflowInfo> ReadWorkflowInfo(const OrderedJson& j) {
    WorkflowInfo info;
    auto ok = eachMember(j, "a workflow entry", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "name")) return readString(v, "\"name\" of a workflow entry", info.Name);
        if (MemberNameIs(name, "version")) return readString(v, "\"version\" of a workflow entry", info.Version);
        return {};
    });
    if (!ok) return ok.error();
    return info;
}

Result<std::shared_ptr<AdapterConfig>> ReadAdapterConfig(const OrderedJson& j) {
    auto config = std::make_shared<AdapterConfig>();
    std::string status;
    auto ok = eachMember(j, "an adapter record", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "name")) return readString(v, "\"name\" of an adapter record", config->Name);
        if (MemberNameIs(name, "id")) return readString(v, "\"id\" of an adapter record", config->Id);
        if (MemberNameIs(name, "version")) return readString(v, "\"version\" of an adapter record", config->Version);
        if (MemberNameIs(name, "type")) return readString(v, "\"type\" of an adapter record", config->Type);
        if (MemberNameIs(name, "stage")) return readString(v, "\"stage\" of an adapter record", config->Stage);
        if (MemberNameIs(name, "status")) return readString(v, "\"status\" of an adapter record", status);
        if (MemberNameIs(name, "CacheDir")) return readString(v, "\"CacheDir\" of an adapter record", config->CacheDir);
        if (MemberNameIs(name, "model")) {
            // A null entry in the model reads as an empty declaration, not as an error.
            auto model = ReadSchemaMap(v, "model", false);
            if (!model) return model.error();
            config->Model = std::move(*model);
            return {};
        }
        // dump writes one line, and the replace handler swaps invalid UTF-8 for U+FFFD where the
        // default would throw. An explicit null becomes the text "null", which is not empty, so
        // WriteAdapterConfigJson writes it back.
        if (MemberNameIs(name, "config")) {
            // Kept as read (an explicit null included); the adapter type decodes it.
            config->Config = v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            return {};
        }
        return {};
    });
    if (!ok) return ok.error();
    // Parsed after the walk, so the status is set even when the member is absent; text that yields
    // no status becomes None.
    config->SetStatus(ParseAdapterStatus(status).value_or(AdapterStatus::None));
    return config;
}

}  // namespace ostrel
