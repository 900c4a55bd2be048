#include "store/data_section.hpp"

#include <string>
#include <utility>

#include "util/json_value.hpp"
#include "util/message.hpp"

namespace ostrel {
namespace {

void flatten_into(ValueMap& out, const std::string& prefix, ValueMap& object) {
    for (auto& [key, value] : object) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (auto* inner = value.get_if<ValueMap>()) {
            flatten_into(out, name, *inner);
        } else {
            out.insert_or_assign(name, std::move(value));
        }
    }
}

}  // namespace

ValueMap FlattenNamespaceValuePairs(ValueMap object) {
    ValueMap out;
    flatten_into(out, "", object);
    return out;
}

Result<ValueMap> NamespaceValuePairs(Value data) {
    auto* object = data.get_if<ValueMap>();
    if (object == nullptr) {
        return fail(Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}", kind_name(data)));
    }
    return FlattenNamespaceValuePairs(std::move(*object));
}

Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json) {
    auto data = ParseJsonValue(json);
    if (!data) return std::unexpected(data.error());
    return NamespaceValuePairs(std::move(*data));
}

}  // namespace ostrel
