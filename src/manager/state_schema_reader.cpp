#include "manager/state_schema_reader.hpp"

#include "store/record_reader.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"

namespace ostrel {

Result<StateSchema> ReadStateSchema(const std::vector<JsonMember>& members) {
    // Of members whose names differ only in case the last counts.
    const auto last = [&](std::string_view name) -> const JsonMember* {
        const JsonMember* found = nullptr;
        for (const auto& m : members)
            if (MemberNameIs(m.name, name)) found = &m;
        return found;
    };
    StateSchema out;
    // The members' texts were checked when they were listed.
    if (const JsonMember* schema = last("schema")) {
        auto list = ReadSchemaList(schema->text, "schema", true);
        if (!list) return list.error();
        out.Schema = std::move(*list);
    }
    if (const JsonMember* types = last("types")) {
        auto read = ReadTypes(types->text);
        if (!read) return read.error();
        out.Types = std::move(*read);
    }
    return out;
}

}  // namespace ostrel
