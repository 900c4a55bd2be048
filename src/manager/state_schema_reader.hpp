// Reads only the "schema" and "types" members of a state file, so that they can
// be declared in the run before the file's data is read against them.
#pragma once

#include <string_view>

#include "store/schema.hpp"
#include "util/error.hpp"

namespace ostrel {

struct StateSchema {
    SchemaMap Schema;
    CustomTypes Types;
};

Result<StateSchema> ReadStateSchema(std::string_view text);

}  // namespace ostrel
