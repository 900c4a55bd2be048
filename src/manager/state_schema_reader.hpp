// Reads only the "schema" and "types" members of a state file, so that they can
// be declared in the run before the file's data is read against them.
#pragma once

#include <vector>

#include "store/schema.hpp"
#include "util/error.hpp"
#include "util/json_reader.hpp"

namespace ostrel {

struct StateSchema {
    SchemaList Schema;  // as many as the file declares, most often far beyond the limit
    CustomTypes Types;
};

// `members`: the state file's top-level members as ReadJsonObjectMembers lists them.
Result<StateSchema> ReadStateSchema(const std::vector<JsonMember>& members);

}  // namespace ostrel
