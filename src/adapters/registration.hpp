// Makes the adapter types of this module known to the adapter-type registry.
#pragma once

namespace ostrel::adapters {

// Registers "json" and "configuredexecutable" (executable adapters) and
// "default" (default adapters). Call once at start-up, before any state file is read.
void RegisterAdapterTypes();

}  // namespace ostrel::adapters
