// Data members for custom objects that their custom type lacks: the reader skips
// them, this module finds them so that the caller can tell the user.
#pragma once

#include <string>
#include <vector>

#include "store/schema.hpp"
#include "util/value.hpp"

namespace ostrel {

struct UnknownDataField {
    std::string resource;  // the object's namespace, cleaned, or the list's
    std::string type;      // its custom type
    std::string field;     // the member as cleaned (nested members joined by ".")
    std::string nearest;   // the field it most likely meant; empty when none is close
};

// `data` is a data section as read (one JSON object); `schemas` and `types` are the
// declarations it is read against. Each field is reported once per resource.
std::vector<UnknownDataField> FindUnknownDataFields(const Value& data, const SchemaMap& schemas,
                                                    const CustomTypes& types);

}  // namespace ostrel
