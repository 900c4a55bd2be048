// Resource values given as KEY=VALUE words and as OSTREL_ environment variables.
#pragma once

#include <string>
#include <vector>

#include "cli/startup_action.hpp"
#include "util/error.hpp"

namespace ostrel::cli {

inline constexpr const char* kCommandLineSetter = "Command line argument";
inline constexpr const char* kEnvironmentSetter = "Environment Variable";

// Finds the one declared resource the key names, converts the text to its type
// and sets it through the manager under `setter`.
Status SetResourceFromText(Ostrel& run, const std::string& key, const std::string& value, const std::string& setter);

// Applies KEY=VALUE words in order; the first failure is logged and gives 9.
ExitCode ApplyAssignments(Ostrel& run, const Words& assignments);

// One OSTREL_ resource variable: its key ("_" read as ".") and value.
struct EnvironmentAssignment {
    std::string key;
    std::string value;
};
// The resource variables among `environment` ("NAME=value" entries), in order;
// other prefixes, names without "_" after the prefix and package-manager
// settings are left out.
std::vector<EnvironmentAssignment> EnvironmentAssignments(const std::vector<std::string>& environment);

// Applies the OSTREL_ resource variables of the process environment; no schema is
// a warning, any other failure gives 9.
ExitCode ProcessEnvironmentVariables(Ostrel& run);

}  // namespace ostrel::cli
