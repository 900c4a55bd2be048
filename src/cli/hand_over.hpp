// Handing the run over to another version of the program after a tool switch.
#pragma once

#include <string>

#include "cli/startup_action.hpp"

namespace ostrel::cli {

// The process's words without every "--use" and the word after it.
Words HandOverArguments(const Words& processArguments);

// Runs the executable at `path` with the remaining words and passes on its exit
// code; no verdict when no word is left to hand over. An executable that cannot
// be run is fatal.
ExitCode InvokeNewOstrel(const Words& processArguments, const std::string& path);

}  // namespace ostrel::cli
