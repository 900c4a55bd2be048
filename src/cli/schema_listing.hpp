// The --schema listing: each name padded to the longest, then its type and description.
#pragma once

#include <string>

#include "store/schema.hpp"

namespace ostrel::cli {

std::string SchemaListing(const SchemaMap& schemas);

}  // namespace ostrel::cli
