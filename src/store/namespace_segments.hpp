// The matching rules on namespaces already split into segments, so that the
// schema manager splits each declared namespace once.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

using Segments = std::vector<std::string>;

// Splits on every "." ("" gives one empty segment).
Segments SplitSegments(std::string_view ns);
bool WildcardMatchedSegments(const Segments& name, const Segments& pattern);
bool ExactlyMatchSegments(const Segments& a, const Segments& b);
bool ConflictMatchSegments(const Segments& a, const Segments& b);

}  // namespace ostrel
