/*
 * Finds data members that a custom type does not declare. The constructor keeps the schema entries
 * whose type is a custom type, and Pair matches each data pair against them. For an object the
 * member is read from the key; for a list it is read from the elements in the JSON text. Both
 * paths end in note, which drops known fields and repeats and collects the rest until Take hands
 * them over.
 */
#include "store/unknown_data_fields.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "store/data_section.hpp"
#include "store/namespace.hpp"
#include "store/type_names.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// A field itself, or a member inside a field of a custom type.
bool isField(const std::vector<std::string>& fields, std::string_view member) {
    // The '.' test keeps whole names apart: with a field "spec", "Spec.cpu" is accepted but
    // "specs" is not.
    const std::string lowered = LowerAscii(member);
    return std::ranges::any_of(fields, [&](const std::string& f) {
        return lowered == f || (lowered.size() > f.size() && lowered.starts_with(f) && lowered[f.size()] == '.');
    });
}

// The part of `key` after the longest object namespace that `pattern` matches, or none.
std::optional<std::string> memberOf(const std::string& key, const std::string& pattern) {
    // Shortens the key from the right, so the longest namespace wins: for "ci.build.owner.name"
    // and the pattern "ci.build", "ci.build.owner" is tried first, then "ci.build" gives
    // "owner.name". The `dot > 0` test keeps `dot - 1` from wrapping.
    for (size_t dot = key.rfind('.'); dot != std::string::npos && dot > 0; dot = key.rfind('.', dot - 1)) {
        if (WildcardMatched(key.substr(0, dot), pattern)) return key.substr(dot + 1);
    }
    return std::nullopt;
}

bool startsWith(std::string_view text, char c) { return !text.empty() && text.front() == c; }

}  // namespace

UnknownDataFieldFinder::UnknownDataFieldFinder(const SchemaMap& schemas, const CustomTypes& types) {
    for (const auto& [ns, schema] : schemas) {
        const CustomType* fields = GetTypeFromTypes(types, schema.Type);
        if (fields == nullptr) continue;
        Declaration d{CleanNamespace(ns),
                      CleanTypeName(RemoveArrayPrefix(schema.Type)),
                      IsArrayType(CleanTypeName(schema.Type)),
                      {},
                      {}};
        for (const auto& [field, _] : *fields) {
            // Both lists are filled in step: the lower-cased form serves comparison, the written
            // form serves suggestions.
            d.fields.push_back(LowerAscii(CleanNamespace(field)));
            d.written.push_back(field);
        }
        declarations_.push_back(std::move(d));
    }
}

void UnknownDataFieldFinder::Pair(const std::string& key, std::string_view text) {
    if (declarations_.empty()) return;
    const std::string cleaned = CleanNamespace(key);
    for (const auto& d : declarations_) {
        if (!d.list) {
            if (auto member = memberOf(cleaned, d.pattern)) {
                // Cuts off the member and its dot: "ci.build.owner" with the member "owner" leaves
                // 14 - 5 - 1 = 8 characters, "ci.build".
                note(d, cleaned.substr(0, cleaned.size() - member->size() - 1), *member);
                // The first declaration that matches settles the pair, even when the member turns
                // out to be a known field.
                break;
            }
            continue;
        }
        if (!startsWith(text, '[') || !WildcardMatched(cleaned, d.pattern)) continue;
        ForEachCheckedElement(text, [&](std::string_view e) {
            element(d, cleaned, e);
            return true;
        });
        break;
    }
}

void UnknownDataFieldFinder::element(const Declaration& d, const std::string& resource, std::string_view text) {
    if (!startsWith(text, '{')) return;
    // Most elements name only fields: a member that is a field and holds no
    // object cannot be reported, so only then is the element looked at closely.
    bool suspect = false;
    ForEachCheckedMember(text, [&](std::string_view name, std::string_view value) {
        suspect = startsWith(value, '{') || !isField(d.fields, CleanNamespace(name));
        // Stops at the first suspect member; `suspect` is assigned anew for each one, so going on
        // could overwrite a true with a false.
        return !suspect;
    });
    if (!suspect) return;
    // The members as a parsed object holds them, flattened: nested members joined by ".".
    std::map<std::string, std::string_view> members;
    ForEachCheckedMember(text, [&](std::string_view name, std::string_view value) {
        // When a name occurs twice, the last value replaces the earlier one.
        members.insert_or_assign(std::string(name), value);
        return true;
    });
    // Flattening can change the order, so the names are sorted again: "a" precedes "a-b" in the
    // map, but its nested "a.b" follows "a-b" here.
    std::set<std::string> flattened;
    for (const auto& [name, value] : members) {
        if (!startsWith(value, '{')) {
            flattened.insert(name);
            continue;
        }
        auto nested = CheckedNamespaceTexts(value);
        if (!nested) continue;
        for (const auto& [inner, _] : *nested) flattened.insert(name + "." + inner);
    }
    for (const auto& member : flattened) note(d, resource, CleanNamespace(member));
}

void UnknownDataFieldFinder::note(const Declaration& d, const std::string& resource, const std::string& member) {
    if (isField(d.fields, member)) return;
    // Elements of one list share `resource`, so a member lacking in several is noted once, in the
    // first spelling met. The line break separates the two parts of the key. Take leaves `seen_`
    // as it is, so a later repeat stays silent.
    if (!seen_.insert(resource + '\n' + LowerAscii(member)).second) return;
    const std::vector<std::string_view> names(d.written.begin(), d.written.end());
    found_.push_back({resource, d.type, member, NearestName(member, names)});
}

}  // namespace ostrel
