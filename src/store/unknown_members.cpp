/*
 * Compares the member names in a state file with fixed lists of known names. The text overload
 * splits the top level into members and passes them to the other overload, which reports unknown
 * names at once and parses just the four members whose records are examined further. Finder walks
 * those records and gathers the results in one list, in the order visited. Values of an unexpected
 * shape or that do not parse are passed over silently, so a partly malformed file can still give
 * results.
 */
#include "store/unknown_members.hpp"

#include <algorithm>
#include <array>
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
// Shared by schema entries, custom-type fields and the "model" entries of adapters, so a name
// added here becomes accepted in all three.
constexpr std::array<std::string_view, 6> kSchemaMembers = {
    "description", "type", "isSensitive", "isDeprecated", "deprecationMessage", "renamedTo"};
constexpr std::array<std::string_view, 9> kAdapterMembers = {"name",   "id",    "version", "type",    "stage",
                                                             "status", "model", "config",  "CacheDir"};
constexpr std::array<std::string_view, 2> kWorkflowInfoMembers = {"name", "version"};

// Collects results across calls. The walkers lead down to Check, the one place here that compares
// a record's names, and each of them tests the JSON kind before going into a value.
class Finder {
public:
    std::vector<UnknownMember> found;

    // Checks the member names of `record` against `known`.
    void Check(const OrderedJson& record, std::span<const std::string_view> known, const std::string& place) {
        if (!record.is_object()) return;
        for (const auto& [name, value] : record.items()) {
            if (std::ranges::any_of(known, [&](std::string_view k) { return MemberNameIs(name, k); })) continue;
            // The value under an unknown name is not descended into, so one misspelt name gives
            // one result however much it holds.
            found.push_back({place, name, NearestName(name, known)});
        }
    }

    // `kind` 'namespace' `suffix` names each entry.
    void SchemaEntries(const OrderedJson& entries, std::string_view kind, std::string_view suffix) {
        if (!entries.is_object()) return;
        // For the model entry "count" of an unnamed second adapter the place reads "model entry
        // 'count' of adapter record '#2'".
        for (const auto& [ns, entry] : entries.items())
            Check(entry, kSchemaMembers, Sprintf("%s '%s'%s", kind, ns, suffix));
    }

    void Types(const OrderedJson& types) {
        if (!types.is_object()) return;
        for (const auto& [type, fields] : types.items()) {
            // A type whose value is not an object is skipped alone; the types after it are still
            // checked.
            if (!fields.is_object()) continue;
            for (const auto& [field, entry] : fields.items())
                Check(entry, kSchemaMembers, Sprintf("field '%s' of custom type '%s'", field, type));
        }
    }

    void Adapters(const OrderedJson& records) {
        if (!records.is_array()) return;
        for (size_t i = 0; i < records.size(); ++i) {
            const OrderedJson& record = records[i];
            const std::string place = Sprintf("adapter record '%s'", adapterName(record, i));
            Check(record, kAdapterMembers, place);
            // "model" is itself a known adapter member, so Check accepts it and its entries are
            // examined separately here. The object test comes first because `record` may be any
            // JSON value.
            if (const OrderedJson* model = record.is_object() ? FindMember(record, "model") : nullptr)
                SchemaEntries(*model, "model entry", " of " + place);
        }
    }

    void Depends(const OrderedJson& entries) {
        if (!entries.is_array()) return;
        for (const auto& e : entries) Check(e, kWorkflowInfoMembers, "a \"depends\" entry");
    }

private:
    // The record's name, or its position when it has none.
    static std::string adapterName(const OrderedJson& record, size_t position) {
        // A "name" that is not a string counts as absent, so the position is used instead.
        if (record.is_object())
            if (const OrderedJson* name = FindMember(record, "name"); name != nullptr && name->is_string())
                return name->get<std::string>();
        // Positions are shown from one: index 0 becomes "#1".
        return "#" + std::to_string(position + 1);
    }
};

}  // namespace

std::vector<UnknownMember> FindUnknownStateMembers(std::string_view text) {
    auto members = ReadJsonObjectMembers(text);
    // Unreadable text gives an empty list, the same answer as a text without unknown members, so
    // callers cannot tell the two apart from this result.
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
        // These four hold records with fixed member names. Other known members, such as "data" and
        // "stages", are accepted by name and their values are not examined.
        const bool nested = MemberNameIs(name, "schema") || MemberNameIs(name, "types") ||
                            MemberNameIs(name, "adapters") || MemberNameIs(name, "depends");
        if (!nested) continue;
        auto parsed = ParseOrderedJson(member.text);
        // Each member is parsed on its own, so a failure here loses the findings of this member
        // and not those of the others.
        if (!parsed) continue;
        if (MemberNameIs(name, "schema"))
            finder.SchemaEntries(*parsed, "schema entry", "");
        else if (MemberNameIs(name, "types"))
            finder.Types(*parsed);
        else if (MemberNameIs(name, "adapters"))
            finder.Adapters(*parsed);
        else
            finder.Depends(*parsed);
    }
    // `found` is a member of a local object, so without the move the return would copy it.
    return std::move(finder.found);
}

}  // namespace ostrel
