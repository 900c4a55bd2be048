// The walks over checked JSON text against the parsed value of the same text:
// the data section's pairs, the members and elements of every object and array
// in them, and lists of texts must come out exactly as parsing gives them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/data_section.hpp"
#include "util/json_reader.hpp"
#include "util/value.hpp"

namespace {

using ostrel::Value;
using ostrel::ValueList;
using ostrel::ValueMap;

void check(bool ok) {
    if (!ok) std::abort();
}

Value parsed(std::string_view text) {
    auto v = ostrel::ReadJsonValue(text);
    check(v.has_value());
    return std::move(*v);
}

// Every object and array inside `text` (a checked text of `value`), walked.
void compareWalks(std::string_view text, const Value& value) {
    if (const auto* members = value.get_if<ValueMap>()) {
        ValueMap walked;
        ostrel::ForEachCheckedMember(text, [&](std::string_view name, std::string_view member) {
            walked.insert_or_assign(std::string(name), parsed(member));
            return true;
        });
        check(walked == *members);
        ostrel::ForEachCheckedMember(text, [&](std::string_view name, std::string_view member) {
            // Of equal names the last counts; an earlier one is not compared.
            if (members->at(std::string(name)) == parsed(member)) compareWalks(member, parsed(member));
            return true;
        });
    } else if (const auto* elements = value.get_if<ValueList>()) {
        size_t i = 0;
        bool allTexts = true;
        std::vector<std::string> texts;
        ostrel::ForEachCheckedElement(text, [&](std::string_view element) {
            check(i < elements->size());
            const Value& expected = (*elements)[i++];
            check(parsed(element) == expected);
            compareWalks(element, expected);
            if (const auto* s = expected.get_if<std::string>()) {
                texts.push_back(*s);
            } else if (expected.is_null()) {
                texts.emplace_back();
            } else {
                allTexts = false;
            }
            return true;
        });
        check(i == elements->size());
        auto strings = ostrel::ReadCheckedStrings(text);
        check(strings.has_value() == allTexts);
        if (strings) check(*strings == texts);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = ostrel::ReadJsonValue(text);
    if (!value) return 0;
    compareWalks(text, *value);
    auto pairs = ostrel::CheckedNamespaceTexts(text);
    auto expected = ostrel::NamespaceValuePairs(*value);
    check(pairs.has_value() == expected.has_value());
    if (!pairs) return 0;
    check(pairs->size() == expected->size());
    for (const auto& [key, member] : *pairs) check(parsed(member) == expected->at(key));
    return 0;
}
