// Running out of memory on any thread ends the process with a message on the
// console and in the log and exit code 2, instead of an abort without a word.
// (On an adapter's own thread it only fails that adapter; see the driver.)
#pragma once

#include "cli/exit_code.hpp"

namespace ostrel::cli {

inline constexpr int kOutOfMemoryExitCode = Code(Exit::RunFailed);

// Installs the ending as the terminate handler; call it first in main.
void EndOnOutOfMemory();

}  // namespace ostrel::cli
