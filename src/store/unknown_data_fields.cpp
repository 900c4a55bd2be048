#include "store/unknown_data_fields.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "store/data_section.hpp"
#include "store/namespace.hpp"
#include "store/type_names.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

struct CustomDeclaration {
    std::string pattern;  // cleaned declared namespace
    std::string type;
    bool list;
    std::vector<std::string> fields;   // cleaned, lower-cased
    std::vector<std::string> written;  // the same fields as the type names them
};

std::vector<CustomDeclaration> customDeclarations(const SchemaMap& schemas, const CustomTypes& types) {
    std::vector<CustomDeclaration> out;
    for (const auto& [ns, schema] : schemas) {
        const CustomType* fields = GetTypeFromTypes(types, schema.Type);
        if (fields == nullptr) continue;
        CustomDeclaration d{CleanNamespace(ns),
                            CleanTypeName(RemoveArrayPrefix(schema.Type)),
                            IsArrayType(CleanTypeName(schema.Type)),
                            {},
                            {}};
        for (const auto& [field, _] : *fields) {
            d.fields.push_back(LowerAscii(CleanNamespace(field)));
            d.written.push_back(field);
        }
        out.push_back(std::move(d));
    }
    return out;
}

// A field itself, or a member inside a field of a custom type.
bool isField(const CustomDeclaration& d, std::string_view member) {
    const std::string lowered = LowerAscii(member);
    return std::ranges::any_of(d.fields, [&](const std::string& f) {
        return lowered == f || (lowered.size() > f.size() && lowered.starts_with(f) && lowered[f.size()] == '.');
    });
}

// The part of `key` after the longest object namespace that `pattern` matches, or none.
std::optional<std::string> memberOf(const std::string& key, const std::string& pattern) {
    for (size_t dot = key.rfind('.'); dot != std::string::npos && dot > 0; dot = key.rfind('.', dot - 1)) {
        if (WildcardMatched(key.substr(0, dot), pattern)) return key.substr(dot + 1);
    }
    return std::nullopt;
}

class Collector {
public:
    std::vector<UnknownDataField> found;

    void Note(const CustomDeclaration& d, const std::string& resource, const std::string& member) {
        if (isField(d, member)) return;
        if (!seen_.insert(resource + '\n' + LowerAscii(member)).second) return;
        const std::vector<std::string_view> names(d.written.begin(), d.written.end());
        found.push_back({resource, d.type, member, NearestName(member, names)});
    }

private:
    std::set<std::string> seen_;
};

}  // namespace

std::vector<UnknownDataField> FindUnknownDataFields(const Value& data, const SchemaMap& schemas,
                                                    const CustomTypes& types) {
    const auto declarations = customDeclarations(schemas, types);
    const auto* object = data.get_if<ValueMap>();
    if (declarations.empty() || object == nullptr) return {};
    Collector collector;
    for (const auto& [key, value] : FlattenedView(*object)) {
        const std::string cleaned = CleanNamespace(key);
        for (const auto& d : declarations) {
            if (!d.list) {
                if (auto member = memberOf(cleaned, d.pattern)) {
                    collector.Note(d, cleaned.substr(0, cleaned.size() - member->size() - 1), *member);
                    break;
                }
                continue;
            }
            const auto* elements = value->get_if<ValueList>();
            if (elements == nullptr || !WildcardMatched(cleaned, d.pattern)) continue;
            for (const auto& element : *elements) {
                const auto* members = element.get_if<ValueMap>();
                if (members == nullptr) continue;
                for (const auto& [member, _] : FlattenedView(*members))
                    collector.Note(d, cleaned, CleanNamespace(member));
            }
            break;
        }
    }
    return std::move(collector.found);
}

}  // namespace ostrel
