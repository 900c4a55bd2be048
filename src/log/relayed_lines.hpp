// How many output lines the relay has logged for each adapter in this process.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace ostrel::log {

// The count of `adapterName`'s lines, made at the first call. It lives until the
// process ends, so a relay looks it up once and counts each line without a lock.
std::atomic<std::size_t>& RelayedLineCounter(const std::string& adapterName);
std::size_t RelayedLines(const std::string& adapterName);

}  // namespace ostrel::log
