/*
 * Turns a line of text into the members of a JSON object, with a cheap look at its outer
 * characters before the real parser runs.
 */
#include "log/json_entry.hpp"

#include "util/json_value.hpp"

namespace ostrel::log {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool MayBeJSONObject(std::string_view line) {
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    size_t last = line.size();
    while (last > first && blank(line[last - 1])) --last;
    // A blank line leaves first equal to last, and the size test then stops line[first] from
    // reading past the end.
    return last - first >= 2 && line[first] == '{' && line[last - 1] == '}';
}

Result<ValueMap> DecodeJSONObject(std::string_view line) {
    if (!MayBeJSONObject(line)) return fail("not a JSON object");
    Result<Value> value = ParseJsonValue(line);
    if (!value) return value.error();
    ValueMap* members = value->get_if<ValueMap>();
    if (members == nullptr) return fail("not a JSON object");
    return std::move(*members);
}

}  // namespace ostrel::log
