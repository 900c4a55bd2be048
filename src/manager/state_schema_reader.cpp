#include "manager/state_schema_reader.hpp"

#include "store/record_reader.hpp"
#include "util/json_record.hpp"

namespace ostrel {

Result<StateSchema> ReadStateSchema(std::string_view text) {
    auto root = ParseOrderedJson(text, true);
    if (!root) return fail(root.error());
    StateSchema out;
    if (const OrderedJson* schema = FindMember(*root, "schema")) {
        auto map = ReadSchemaMap(*schema, "schema", true);
        if (!map) return fail(map.error());
        out.Schema = std::move(*map);
    }
    if (const OrderedJson* types = FindMember(*root, "types")) {
        auto read = ReadTypes(*types);
        if (!read) return fail(read.error());
        out.Types = std::move(*read);
    }
    return out;
}

}  // namespace ostrel
