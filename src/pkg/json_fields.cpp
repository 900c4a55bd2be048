/*
 * Reads optional JSON members into caller-owned variables, reporting a wrong type as an error that
 * names the member.
 */
#include "pkg/json_fields.hpp"

#include "util/message.hpp"

namespace ostrel::pkg {

Status ReadOptionalString(const OrderedJson& obj, std::string_view key, std::string& out) {
    const OrderedJson* m = FindMember(obj, key);
    // Leaves `out` untouched, so a default set by the caller survives an absent or null member.
    if (m == nullptr || m->is_null()) return {};
    auto s = JsonString(*m, Sprintf("\"%s\"", key));
    if (!s) return s.error();
    out = std::move(*s);
    return {};
}

Status ReadOptionalStringMap(const OrderedJson& obj, std::string_view key, std::map<std::string, std::string>& out) {
    const OrderedJson* m = FindMember(obj, key);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_object()) return fail(WrongJsonKind(*m, Sprintf("\"%s\"", key), "an object"));
    for (const auto& [k, v] : m->items()) {
        auto s = JsonString(v, Sprintf("\"%s\" of \"%s\"", k, key));
        if (!s) return s.error();
        // Entries are merged into what `out` already holds, replacing equal keys. If a later value
        // fails, those read before it remain.
        out.insert_or_assign(k, std::move(*s));
    }
    return {};
}

Result<OrderedJson> ParseJsonObject(std::string_view bytes, std::string_view what) {
    auto j = ParseOrderedJson(bytes);
    if (!j) return j.error();
    if (!j->is_object()) return fail(WrongJsonKind(*j, what, "an object"));
    return j;
}

}  // namespace ostrel::pkg
