// The package processors that act at once and end the run: --uninstall, --list, --register.
#pragma once

#include "cli/startup_action.hpp"

namespace ostrel::cli {

int UninstallProcessor(Ostrel& run, const Words& words);
int ListProcessor(Ostrel& run, const Words& words);
int RegistryProcessor(Ostrel& run, const Words& words);

}  // namespace ostrel::cli
