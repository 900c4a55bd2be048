// How many output lines the relay has logged for each adapter in this process.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel::log {

void CountRelayedLine(const std::string& adapterName);
std::size_t RelayedLines(const std::string& adapterName);

}  // namespace ostrel::log
