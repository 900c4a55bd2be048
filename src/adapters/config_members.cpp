/*
 * Reads typed members out of an adapter's "config" object and writes string lists back.
 * ParseConfigObject supplies the object; the typed readers then look up one member each and turn a
 * wrong type into an error that names the member, the expected type and the type found. Missing
 * members are not errors, so callers set their defaults in the target beforehand.
 */
#include "adapters/config_members.hpp"

#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

Error wrongType(std::string_view member, std::string_view expected, const OrderedJson& got) {
    return NewError("cannot read adapter config member %q: expected %s, got %s", member, expected, got.type_name());
}

}  // namespace

Result<OrderedJson> ParseConfigObject(std::string_view raw) {
    auto parsed = ParseOrderedJson(raw);
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) {
        return fail(NewError("cannot read adapter config: expected an object, got %s", parsed->type_name()));
    }
    return parsed;
}

// Collects into a local list and moves it over at the end, so a bad item such as the 1 in ["a", 1]
// leaves the target as it was. A good list replaces the target's contents rather than adding to
// them; an empty array clears it.
Status ReadStringList(const OrderedJson& config, std::string_view member, std::vector<std::string>& target) {
    const OrderedJson* j = FindMember(config, member);
    if (j == nullptr || j->is_null()) return {};
    if (!j->is_array()) return fail(wrongType(member, "a list of strings", *j));
    std::vector<std::string> list;
    list.reserve(j->size());
    for (const auto& item : *j) {
        if (!item.is_string()) return fail(wrongType(member, "a list of strings", item));
        list.push_back(item.get<std::string>());
    }
    target = std::move(list);
    return {};
}

Status ReadString(const OrderedJson& config, std::string_view member, std::string& target) {
    const OrderedJson* j = FindMember(config, member);
    if (j == nullptr || j->is_null()) return {};
    if (!j->is_string()) return fail(wrongType(member, "a string", *j));
    target = j->get<std::string>();
    return {};
}

Status ReadValueMap(const OrderedJson& config, std::string_view member, ValueMap& target) {
    const OrderedJson* j = FindMember(config, member);
    if (j == nullptr || j->is_null()) return {};
    if (!j->is_object()) return fail(wrongType(member, "an object", *j));
    Value v = JsonToValue(*j);
    // The is_object check above is what allows taking the converted value as a ValueMap.
    target = std::move(v.as<ValueMap>());
    return {};
}

// Has no type to check and therefore no status. A null member is converted like any other value,
// where the typed readers skip it.
void ReadAnyValue(const OrderedJson& config, std::string_view member, Value& target) {
    const OrderedJson* j = FindMember(config, member);
    if (j != nullptr) target = JsonToValue(*j);
}

void WriteStringList(JsonWriter& w, std::string_view member, const std::vector<std::string>& list) {
    w.Key(member).BeginArray();
    for (const auto& s : list) w.String(s);
    w.EndArray();
}

void WriteStringListIfAny(JsonWriter& w, std::string_view member, const std::vector<std::string>& list) {
    if (!list.empty()) WriteStringList(w, member, list);
}

// Entries already in `to` keep their place and duplicates stay: {"b"} moved onto {"a", "b"} gives
// {"a", "b", "b"}. The two must be different lists, since `from` is cleared last.
void MoveAppend(std::vector<std::string>& from, std::vector<std::string>& to) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

// A list such as {"", "x"} is refused as well, because its first word names no program.
Status RequireCommand(std::string_view adapterName, const std::vector<std::string>& command) {
    if (!command.empty() && !command.front().empty()) return {};
    return fail(NewError("adapter %q has no program to run: its config member \"command\" is empty", adapterName));
}

}  // namespace ostrel::adapters
