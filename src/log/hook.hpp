// A hook receives the entries of the levels it names.
#pragma once

#include <vector>

#include "log/entry.hpp"
#include "util/error.hpp"

namespace ostrel::log {

class Hook {
public:
    virtual ~Hook() = default;
    virtual std::vector<Level> Levels() const = 0;
    // May be called from any thread at the same time as other calls.
    virtual Status Fire(const Entry& entry) = 0;
    // Hands on everything the hook's writers still buffer.
    virtual Status Flush() = 0;
    // The process is about to end: writes whatever the hook holds back, then flushes.
    virtual Status FlushBeforeExit() { return Flush(); }
};

}  // namespace ostrel::log
