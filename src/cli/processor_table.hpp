// Processors: words that act at once with every word after them and end the run.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "cli/startup_action.hpp"

namespace ostrel::cli {

using Processor = std::function<Exit(Ostrel&, const Words&)>;

// The processor for an exact, case-sensitive word; nullptr when there is none.
const Processor* FindProcessor(std::string_view word);

// True for the words that only print a text (help, version): they need no
// answer to an interrupt.
bool PrintsOnly(std::string_view word);

// Every processor word, in byte order.
std::vector<std::string_view> ProcessorWords();

Exit HelpProcessor(Ostrel& run, const Words& words);
Exit VersionProcessor(Ostrel& run, const Words& words);

}  // namespace ostrel::cli
