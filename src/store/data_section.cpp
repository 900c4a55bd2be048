#include "store/data_section.hpp"

#include <string>
#include <utility>

#include "util/json_value.hpp"
#include "util/message.hpp"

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

}  // namespace

ValueMap FlattenNamespaceValuePairs(ValueMap object) {
    ValueMap out;
    flattenInto(out, "", object);
    return out;
}

Result<ValueMap> NamespaceValuePairs(Value data) {
    auto* object = data.get_if<ValueMap>();
    if (object == nullptr) {
        return fail(Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}", KindName(data)));
    }
    return FlattenNamespaceValuePairs(std::move(*object));
}

Result<ValueMap> LoadNamespaceValuePairsFromJson(std::string_view json) {
    auto data = ParseJsonValue(json);
    if (!data) return data.error();
    return NamespaceValuePairs(std::move(*data));
}

}  // namespace ostrel
