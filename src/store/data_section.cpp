/*
 * Turns a nested JSON object into a flat map whose keys are the member names joined by dots.
 * Parsed values go through flattenInto, which moves each leaf out of its input, while text checked
 * earlier goes through flattenTexts, which keeps views of it. Both descend into objects alone, so
 * a list stays one value under its own key and an empty object leaves no key behind.
 */
#include "store/data_section.hpp"

#include <string>
#include <utility>

#include "util/json_reader.hpp"
#include "util/json_value.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {
namespace {

void flattenInto(ValueMap& out, const std::string& prefix, ValueMap& object) {
    for (auto& [key, value] : object) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (auto* inner = value.get_if<ValueMap>()) {
            flattenInto(out, name, *inner);
        } else {
            out.insert_or_assign(name, std::move(value));
        }
    }
}

bool isObjectText(std::string_view text) { return !text.empty() && text.front() == '{'; }

void flattenTexts(NamespaceTexts& out, const std::string& prefix, std::string_view object) {
    // Members as a parsed object holds them: sorted, the last of equal names kept.
    NamespaceTexts members;
    ForEachCheckedMember(object, [&](std::string_view name, std::string_view value) {
        members.insert_or_assign(std::string(name), value);
        return true;
    });
    // A name that already holds a dot can meet a nested one, and the later in sorted order wins:
    // {"a":{"b":1},"a.b":2} visits "a" first and ends with a.b = 2.
    for (const auto& [key, value] : members) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (isObjectText(value)) {
            flattenTexts(out, name, value);
        } else {
            out.insert_or_assign(name, value);
        }
    }
}

Error notObject(const Value& data) {
    return Error(Sprintf("json: the data section is %s, not an object (map[string]interface {})", KindName(data)));
}

}  // namespace

ValueMap FlattenNamespaceValuePairs(ValueMap object) {
    ValueMap out;
    flattenInto(out, "", object);
    return out;
}

Result<ValueMap> NamespaceValuePairs(Value data) {
    auto* object = data.get_if<ValueMap>();
    if (object == nullptr) return fail(notObject(data));
    return FlattenNamespaceValuePairs(std::move(*object));
}

Result<NamespaceTexts> CheckedNamespaceTexts(std::string_view data) {
    // The mark goes before trimming, or blanks behind it would hide the opening brace.
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);  // as the reader skips it
    const std::string_view text = TrimSpace(data);
    if (!isObjectText(text)) {
        // Empty text comes here too; the reader supplies either its own error or the kind to name.
        auto value = ReadJsonValue(text);
        if (!value) return value.error();
        return fail(notObject(*value));
    }
    NamespaceTexts out;
    flattenTexts(out, "", text);
    return out;
}

Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json) {
    auto data = ParseJsonValue(json);
    if (!data) return data.error();
    return NamespaceValuePairs(std::move(*data));
}

}  // namespace ostrel
