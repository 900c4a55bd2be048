// Exit codes: every phase, option and processor returns either no verdict (carry
// on) or the code to stop with; the end of a run turns resources into the code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/queue.hpp"
#include "util/value.hpp"

namespace ostrel {
class OstrelManager;
}

namespace ostrel::cli {

using ExitCode = std::optional<int>;

// A completion signal the entry waits for: a value or the queue being closed.
struct DoneSignal {};
using DoneQueue = std::shared_ptr<Queue<DoneSignal>>;

inline constexpr std::chrono::seconds kDoneTimeout{10};

// No error when the signal arrives within `timeout`, else "timeout error".
Status WaitForDone(Queue<DoneSignal>& signal, std::chrono::milliseconds timeout = kDoneTimeout);

// True when `value` is a list of strings with at least one element.
bool holdsConfigurationErrors(const Value& value);

// The final exit code from the run's code and the resources that tools and the
// workflow set: configuration errors give 4, `ostrel.break` gives 8.
int getExitCode(OstrelManager& manager, int code);

}  // namespace ostrel::cli
