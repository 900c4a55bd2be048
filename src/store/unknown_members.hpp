// Members of a state file's fixed records that the readers pass over, found so
// that the caller can tell the user (this module reports, it never logs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace ostrel {

struct UnknownMember {
    std::string place;    // e.g. "schema entry 'ci.count'"; empty for the file's top level
    std::string member;   // as written
    std::string nearest;  // the known member it most likely meant; empty when none is close
};

// Unknown members of the top level, of schema entries, custom-type fields,
// "depends" entries and adapter records (their "model" entries included; an
// adapter's "config" belongs to its adapter type). A text that does not read is
// left to the reader's own error and gives nothing here.
std::vector<UnknownMember> FindUnknownStateMembers(std::string_view text);
// The same for the top-level members of a text already read.
std::vector<UnknownMember> FindUnknownStateMembers(const std::vector<JsonMember>& members);

}  // namespace ostrel
