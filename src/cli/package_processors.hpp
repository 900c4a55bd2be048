// The package processors that act at once and end the run: --uninstall, --list, --register.
#pragma once

#include "cli/startup_action.hpp"

namespace ostrel::cli {

Exit UninstallProcessor(Ostrel& run, const Words& words);
Exit ListProcessor(Ostrel& run, const Words& words);
Exit RegistryProcessor(Ostrel& run, const Words& words);

}  // namespace ostrel::cli
