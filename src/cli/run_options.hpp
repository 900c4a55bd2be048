// The options that shape a workflow run: home, input, stages, output, log switches
// and the schema listing; and the resources that publish those choices to adapters.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cli/startup_action.hpp"
#include "util/error.hpp"

namespace ostrel::cli {

// Adds --home, --input, --stage, --verbose, --diagnostics, --plan, --log, --debug,
// --json-log, --json-log-file, --out, --include-sensitive-information and --schema.
void AddRunOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table);

// Sets ostrel.log.jsonLog, ostrel.log.newLog, ostrel.log.debug and
// ostrel.diagnostics directly in the run's store.
Status InitAdapterOptions(Ostrel& run);

}  // namespace ostrel::cli
