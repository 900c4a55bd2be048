// Reading registry files: variables, interpolation, then the record itself.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/registry_types.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

// Replaces each ${name} by the variable's value (empty when unknown), one pass,
// no escaping. Every variable name must be a letter or "_" then letters, digits, "_".
Result<std::string> InterpolateVariables(std::string_view bytes, const std::map<std::string, std::string>& vars);

// Reads the file's variables, sets "os" to the running platform, interpolates
// and reads the result into `target`.
Status ReadRegistry(std::string_view bytes, OstrelRegistry& target);
Status ReadRegistry(std::string_view bytes, SubRegistry& target);

// Plain JSON reading without interpolation.
Result<OstrelRegistry> ParseOstrelRegistry(std::string_view bytes);

// Refuses a root registry fetched from `url` that lacks its name or every item member.
Status CheckRootRegistry(const OstrelRegistry& reg, const std::string& url);

}  // namespace ostrel::pkg
