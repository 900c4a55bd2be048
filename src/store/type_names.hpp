// Type names: the eight primitives, custom types and "[]" + custom type.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "store/schema.hpp"
#include "util/error.hpp"

namespace ostrel {

inline constexpr std::array<std::string_view, 8> kSupportedTypes = {"int",      "float", "string", "bool",
                                                                    "[]string", "[]int", "[]bool", "[]float"};

// Exact, case-sensitive membership in supportedTypes.
bool IsSupportedTypes(std::string_view type);
// Lower-cased, white space removed at both ends.
std::string CleanTypeName(std::string_view type);
std::string RemoveArrayPrefix(std::string_view type);
bool IsArrayType(std::string_view type);
// Primitive, a custom type, or "[]" + a custom type.
bool IsDefinedType(std::string_view type, const CustomTypes& types);
// "typename contains special characters" unless the cleaned name matches ^[a-z][a-z0-9_]+$.
Status ValidTypeName(std::string_view type);
// The pattern through which a resource of a custom type is read: its members for
// an object, the parent namespace's pattern for a list.
std::string CustomTypeReadPattern(std::string_view ns, bool list);
// Fields of the custom type named (cleaned, one "[]" removed), or nullptr.
const CustomType* GetTypeFromTypes(const CustomTypes& types, std::string_view type);

}  // namespace ostrel
