/*
 * Compares the member names in a state file's JSON with fixed lists of known names and collects
 * those that match none, each with its place and a nearest known name. The text overload lists the
 * top-level members and hands them to the member overload, which checks their names and then picks
 * a walk by name. "schema" and "types" are walked as raw checked text, while "adapters" and
 * "depends" are parsed first. The walks append to one shared list, so findings come out in the
 * order the members are visited.
 */
#include "store/unknown_members.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// "$schema" points editors at the file's JSON Schema; the readers skip it on purpose.
constexpr std::array<std::string_view, 9> kStateMembers = {"schema", "types",    "name",   "version", "depends",
                                                           "data",   "adapters", "stages", "$schema"};
// Used for schema entries, the fields of custom types and the "model" entries of adapters alike,
// so a name added here is accepted in all three.
constexpr std::array<std::string_view, 6> kSchemaMembers = {
    "description", "type", "isSensitive", "isDeprecated", "deprecationMessage", "renamedTo"};
// "config" is accepted by name only and its content is not looked into; the entries under "model"
// are checked further in Adapters.
constexpr std::array<std::string_view, 9> kAdapterMembers = {"name",   "id",    "version", "type",    "stage",
                                                             "status", "model", "config",  "CacheDir"};
constexpr std::array<std::string_view, 2> kWorkflowInfoMembers = {"name", "version"};

class Finder {
public:
    // Only ever appended to during a run: CheckText relies on earlier findings keeping their
    // positions.
    std::vector<UnknownMember> found;

    // Checks the member names of `record` against `known`.
    void Check(const OrderedJson& record, std::span<const std::string_view> known, const std::string& place) {
        if (!record.is_object()) return;
        for (const auto& [name, value] : record.items())
            if (!isKnown(name, known)) found.push_back({place, name, NearestName(name, known)});
    }

    // The same for a checked record text; `place()` names the record, made only
    // for a record with an unknown member. Only names matter here: of equal ones
    // the first is told, where a parsed record keeps it.
    template <typename Place>
    void CheckText(std::string_view record, std::span<const std::string_view> known, const Place& place) {
        std::optional<std::string> named;
        // An index, not an iterator, because push_back may reallocate the vector. It limits the
        // duplicate test to this record: "typ" twice in one entry is told once, but "typ" in two
        // entries is told twice.
        const size_t before = found.size();
        ForEachCheckedMember(record, [&](std::string_view name, std::string_view /*value*/) {
            if (isKnown(name, known)) return true;
            const auto told = found.begin() + static_cast<std::ptrdiff_t>(before);
            if (std::any_of(told, found.end(), [&](const UnknownMember& u) { return u.member == name; })) return true;
            if (!named) named = place();
            found.push_back({*named, std::string(name), NearestName(name, known)});
            return true;
        });
    }

    // `kind` 'namespace' `suffix` names each entry of the checked object text.
    void SchemaEntries(std::string_view entries, std::string_view kind, std::string_view suffix) {
        for (const JsonMember& entry : CheckedObjectMembers(entries))
            CheckText(entry.text, kSchemaMembers, [&] { return Sprintf("%s '%s'%s", kind, entry.name, suffix); });
    }

    // Type names and field names are free, so only the third level, the members of each field's
    // record, is compared with a list.
    void Types(std::string_view types) {
        for (const JsonMember& type : CheckedObjectMembers(types)) {
            for (const JsonMember& field : CheckedObjectMembers(type.text)) {
                CheckText(field.text, kSchemaMembers,
                          [&] { return Sprintf("field '%s' of custom type '%s'", field.name, type.name); });
            }
        }
    }

    void Adapters(const OrderedJson& records) {
        if (!records.is_array()) return;
        for (size_t i = 0; i < records.size(); ++i) {
            const OrderedJson& record = records[i];
            const std::string place = Sprintf("adapter record '%s'", adapterName(record, i));
            Check(record, kAdapterMembers, place);
            // SchemaEntries works on text, so the parsed model is written out again. The replace
            // handler substitutes invalid UTF-8, where the default one would throw. An entry "x"
            // of adapter "a" is placed as "model entry 'x' of adapter record 'a'".
            if (const OrderedJson* model = record.is_object() ? FindMember(record, "model") : nullptr)
                SchemaEntries(model->dump(-1, ' ', false, OrderedJson::error_handler_t::replace), "model entry",
                              " of " + place);
        }
    }

    void Depends(const OrderedJson& entries) {
        if (!entries.is_array()) return;
        for (const auto& e : entries) Check(e, kWorkflowInfoMembers, "a \"depends\" entry");
    }

private:
    static bool isKnown(std::string_view name, std::span<const std::string_view> known) {
        return std::ranges::any_of(known, [&](std::string_view k) { return MemberNameIs(name, k); });
    }

    // The record's name, or its position when it has none.
    static std::string adapterName(const OrderedJson& record, size_t position) {
        if (record.is_object())
            if (const OrderedJson* name = FindMember(record, "name"); name != nullptr && name->is_string())
                return name->get<std::string>();
        // Counts from one: the first record, at index 0, becomes "#1".
        return "#" + std::to_string(position + 1);
    }
};

}  // namespace

std::vector<UnknownMember> FindUnknownStateMembers(std::string_view text) {
    auto members = ReadJsonObjectMembers(text);
    if (!members) return {};
    return FindUnknownStateMembers(*members);
}

std::vector<UnknownMember> FindUnknownStateMembers(const std::vector<JsonMember>& members) {
    Finder finder;
    for (const auto& member : members) {
        const std::string& name = member.name;
        if (std::ranges::none_of(kStateMembers, [&](std::string_view k) { return MemberNameIs(name, k); })) {
            finder.found.push_back({"", name, NearestName(name, kStateMembers)});
            continue;
        }
        // The members' texts were checked when they were listed.
        if (MemberNameIs(name, "schema")) {
            finder.SchemaEntries(member.text, "schema entry", "");
            continue;
        }
        if (MemberNameIs(name, "types")) {
            finder.Types(member.text);
            continue;
        }
        // Other known members, such as "data" and "stages", are accepted by name without a look
        // inside.
        if (!MemberNameIs(name, "adapters") && !MemberNameIs(name, "depends")) continue;
        auto parsed = ParseOrderedJson(member.text);
        // A member that does not parse is passed over, and the findings from the others are kept.
        if (!parsed) continue;
        if (MemberNameIs(name, "adapters"))
            finder.Adapters(*parsed);
        else
            finder.Depends(*parsed);
    }
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(finder.found);
}

}  // namespace ostrel
