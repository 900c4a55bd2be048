/*
 * Turns the JSON records of a state file into schemas, type maps, workflow info and adapter
 * configs. Declarations and custom types are read straight from checked text, while workflow and
 * adapter records come as parsed values; both routes hand members one at a time to a callback that
 * picks the field by name. Reading stops at the first member that fails, and its error is returned
 * in place of the partly filled record. A null record reads as an empty one unless the caller
 * refuses null entries.
 */
#include "store/record_reader.hpp"

#include <iterator>
#include <vector>

#include "util/json_reader.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

// Calls `member(name, value)` for every member in text order.
template <typename F>
Status eachMember(const OrderedJson& j, std::string_view what, F&& member) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(WrongJsonKind(j, what, "an object"));
    for (const auto& [name, value] : j.items()) {
        // The first failing member ends the walk, so the text's order decides which of several
        // faults is reported.
        if (auto ok = member(name, value); !ok) return ok;
    }
    return {};
}

// The members of a checked object text: none for null, an error for another kind.
Result<std::vector<JsonMember>> checkedObject(std::string_view text, std::string_view what) {
    // Compared as a whole, so the text must come without surrounding blanks.
    if (text == "null") return std::vector<JsonMember>();
    // For a checked text the first character settles the kind, so "[1]" is refused here before its
    // members are split.
    if (!text.starts_with('{')) return fail(WrongJsonTextKind(text, what, "an object"));
    return CheckedObjectMembers(text);
}

// The same as eachMember over a checked text, without a parsed copy; `member` may take the name.
template <typename F>
Status eachCheckedMember(std::string_view text, std::string_view what, F&& member) {
    auto members = checkedObject(text, what);
    if (!members) return members.error();
    // Not const, so that a callback can move the name out instead of copying it.
    for (JsonMember& m : *members) {
        if (auto ok = member(m.name, m.text); !ok) return ok;
    }
    return {};
}

// Leaves `into` as it was when the value is refused.
Status readString(const OrderedJson& j, std::string_view what, std::string& into) {
    auto s = JsonString(j, what);
    if (!s) return s.error();
    into = std::move(*s);
    return {};
}

Status readCheckedString(std::string_view text, std::string_view what, std::string& into) {
    auto s = CheckedJsonString(text, what);
    if (!s) return s.error();
    into = std::move(*s);
    return {};
}

Status readCheckedBool(std::string_view text, std::string_view what, bool& into) {
    auto b = CheckedJsonBool(text, what);
    if (!b) return b.error();
    into = *b;
    return {};
}

}  // namespace

// Null gives a default record. If both "Type" and "type" occur, both match and the later one
// overwrites the earlier.
Result<Schema> ReadSchema(std::string_view text) {
    Schema s;
    auto ok = eachCheckedMember(text, "a declaration", [&](const std::string& name, std::string_view v) -> Status {
        if (MemberNameIs(name, "description"))
            return readCheckedString(v, "\"description\" of a declaration", s.Description);
        if (MemberNameIs(name, "type")) return readCheckedString(v, "\"type\" of a declaration", s.Type);
        if (MemberNameIs(name, "isSensitive"))
            return readCheckedBool(v, "\"isSensitive\" of a declaration", s.IsSensitive);
        if (MemberNameIs(name, "isDeprecated"))
            return readCheckedBool(v, "\"isDeprecated\" of a declaration", s.IsDeprecated);
        if (MemberNameIs(name, "deprecationMessage"))
            return readCheckedString(v, "\"deprecationMessage\" of a declaration", s.DeprecationMessage);
        if (MemberNameIs(name, "renamedTo")) return readCheckedString(v, "\"renamedTo\" of a declaration", s.RenamedTo);
        // Success for an unknown member skips it without looking at its value.
        return {};
    });
    if (!ok) return ok.error();
    return s;
}

// `what` names the member in errors. `refuseNull` concerns the entries only: a null in place of
// the whole object still gives an empty list.
Result<SchemaList> ReadSchemaList(std::string_view text, std::string_view what, bool refuseNull) {
    auto entries = checkedObject(text, Sprintf("\"%s\"", what));
    if (!entries) return entries.error();
    SchemaList out;
    out.reserve(entries->size());
    for (JsonMember& entry : *entries) {
        // Must come before ReadSchema, which would accept the null as an empty declaration.
        if (refuseNull && entry.text == "null")
            return fail(Sprintf("the %s entry for resource namespace '%s' is null", what, entry.name));
        auto s = ReadSchema(entry.text);
        if (!s) return s.error();
        out.emplace_back(std::move(entry.name), std::move(*s));
    }
    return out;
}

// The list's names are distinct, so building the map drops no entry.
Result<SchemaMap> ReadSchemaMap(std::string_view text, std::string_view what, bool refuseNull) {
    auto list = ReadSchemaList(text, what, refuseNull);
    if (!list) return list.error();
    // Move iterators hand over the strings of the list, which is not used again.
    return SchemaMap(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

Result<CustomTypes> ReadTypes(std::string_view text) {
    CustomTypes out;
    auto ok = eachCheckedMember(text, "\"types\"", [&](std::string& type, std::string_view fields) -> Status {
        CustomType parsed;
        auto inner = eachCheckedMember(fields, "a custom type", [&](std::string& field, std::string_view v) -> Status {
            auto s = ReadSchema(v);
            if (!s) return s.error();
            // The end hint makes insertion cheap when names arrive sorted; in any other order the
            // map still places them correctly.
            parsed.emplace_hint(parsed.end(), std::move(field), std::move(*s));
            return {};
        });
        // Passes a field's error outwards, so one bad field fails the whole set of types.
        if (!inner) return inner;
        out.emplace_hint(out.end(), std::move(type), std::move(parsed));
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
    // Held as text until all members are read, then converted once at the end.
    std::string status;
    auto ok = eachMember(j, "an adapter record", [&](const std::string& name, const OrderedJson& v) -> Status {
        if (MemberNameIs(name, "name")) return readString(v, "\"name\" of an adapter record", config->Name);
        if (MemberNameIs(name, "id")) return readString(v, "\"id\" of an adapter record", config->Id);
        if (MemberNameIs(name, "version")) return readString(v, "\"version\" of an adapter record", config->Version);
        if (MemberNameIs(name, "type")) return readString(v, "\"type\" of an adapter record", config->Type);
        if (MemberNameIs(name, "stage")) return readString(v, "\"stage\" of an adapter record", config->Stage);
        if (MemberNameIs(name, "status")) return readString(v, "\"status\" of an adapter record", status);
        if (MemberNameIs(name, "CacheDir")) return readString(v, "\"CacheDir\" of an adapter record", config->CacheDir);
        // ReadSchemaMap works on text, so the parsed value is written back compactly first. A null
        // model gives an empty map, and null entries give empty declarations.
        if (MemberNameIs(name, "model")) {
            // Read as a state file's declarations are, from the record's text.
            auto model = ReadSchemaMap(v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), "model", false);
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
    // A status text that does not parse becomes None and does not fail the record.
    config->SetStatus(ParseAdapterStatus(status).value_or(AdapterStatus::None));
    return config;
}

}  // namespace ostrel
