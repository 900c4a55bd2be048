// Resource namespaces: dotted keys where "_" also delimits and "*" is a wildcard
// segment. The three matching rules serve different callers and stay apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

// Trims white space at both ends and turns every "_" into ".".
std::string CleanNamespace(std::string_view ns);
// Splits at the first ".": first segment and the rest (empty without ".").
std::pair<std::string, std::string> NextKey(std::string_view ns);
// Number of "." in the cleaned namespace.
int CountNamespaceSegments(std::string_view ns);
bool IsWildcardKey(std::string_view segment);
// Segment equality ignoring case (simple case folding).
bool SegmentsEqualFold(std::string_view a, std::string_view b);

// Wildcards in the pattern only: finds the schema of a concrete namespace.
bool WildcardMatched(std::string_view name, std::string_view pattern);
// Wildcards on either side: lists schemas for a pattern, producers/consumers.
bool SchemaNameExactlyMatch(std::string_view a, std::string_view b);
// Overlap of two declarations (a value cannot also be an object).
bool ExpandedSchemaConflictMatch(std::string_view a, std::string_view b);

// WildcardMatched of anything with GetNamespace() and a pattern.
template <typename R>
bool ResourceMatched(const R& resource, std::string_view pattern) {
    return WildcardMatched(resource.GetNamespace(), pattern);
}

}  // namespace ostrel
