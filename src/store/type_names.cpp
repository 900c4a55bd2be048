/*
 * Normalises type names, tests whether they are defined and looks up custom types by them. The
 * membership tests compare the text as given, while ValidTypeName and GetTypeFromTypes clean it
 * first, so callers of the tests pass cleaned names.
 */
#include "store/type_names.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace ostrel {

bool IsSupportedTypes(std::string_view type) {
    return std::find(kSupportedTypes.begin(), kSupportedTypes.end(), type) != kSupportedTypes.end();
}

std::string CleanTypeName(std::string_view type) { return LowerAscii(TrimSpace(type)); }

std::string RemoveArrayPrefix(std::string_view type) {
    if (type.starts_with("[]")) type.remove_prefix(2);
    return std::string(type);
}

bool IsArrayType(std::string_view type) { return type.starts_with("[]"); }

bool IsDefinedType(std::string_view type, const CustomTypes& types) {
    if (IsSupportedTypes(type)) return true;
    if (types.contains(std::string(type))) return true;
    return IsArrayType(type) && types.contains(RemoveArrayPrefix(type));
}

Status ValidTypeName(std::string_view type) {
    const std::string t = CleanTypeName(type);
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto tail = [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_'; };
    if (t.size() < 2 || !lower(t[0]) || !std::all_of(t.begin() + 1, t.end(), tail)) {
        return fail("typename contains special characters");
    }
    return {};
}

const CustomType* GetTypeFromTypes(const CustomTypes& types, std::string_view type) {
    // Cleaning comes first because a leading space would hide the "[]": " []Point " is looked up
    // as "point". The returned pointer refers into `types` and is valid only while that entry
    // exists.
    const auto it = types.find(RemoveArrayPrefix(CleanTypeName(type)));
    return it == types.end() ? nullptr : &it->second;
}

std::string CustomTypeReadPattern(std::string_view ns, bool list) {
    if (!list) return std::string(ns) + ".*";
    // For a list, "ci.builds" gives "ci.*"; a namespace without a dot has no parent and gives "*".
    const auto dot = ns.rfind('.');
    return dot == std::string_view::npos ? "*" : std::string(ns.substr(0, dot)) + ".*";
}

}  // namespace ostrel
