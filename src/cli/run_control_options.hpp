// The options that limit the run's adapter programs and make the loading strict:
// --timeout, --jobs and --strict, with OSTREL_TIMEOUT, OSTREL_JOBS and
// OSTREL_STRICT as their defaults.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cli/startup_action.hpp"

namespace ostrel::cli {

void AddRunControlOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table);

// Takes the three settings from the environment; the options, which run later,
// override them. A value that cannot be read ends the run with 9.
ExitCode ReadRunControlEnvironment(Ostrel& run);

}  // namespace ostrel::cli
