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

// What the process's exit code says.
enum class Exit : int {
    Success = 0,
    OptionFailed = 1,         // an option or processor rejected its argument or failed
    RunFailed = 2,            // an adapter failed, or the process ran out of memory
    OutputNotWritten = 3,     // the --out or diagnostics file, or the outputs not completed
    ConfigurationErrors = 4,  // a tool recorded configuration errors
    BreakRequested = 8,       // the workflow set ostrel.break and nothing worse happened
    BadInput = 9,             // command line, resource value, input, start-up step, unknown stages
};

// The number the process exits with.
constexpr int Code(Exit exit) { return static_cast<int>(exit); }

// No verdict (carry on) or the code to stop with; a number only where it comes
// from elsewhere (another version handed over to, a signal).
struct ExitCode : std::optional<int> {
    using std::optional<int>::optional;
    // Implicit, so that a phase says `return Exit::BadInput;`.
    ExitCode(Exit exit) : std::optional<int>(Code(exit)) {}
};

// A completion signal the entry waits for: a value or the queue being closed.
struct DoneSignal {};
using DoneQueue = std::shared_ptr<Queue<DoneSignal>>;

inline constexpr std::chrono::seconds kDoneTimeout{10};

// No error when the signal arrives within `timeout`, else "timeout error".
Status WaitForDone(Queue<DoneSignal>& signal, std::chrono::milliseconds timeout = kDoneTimeout);

// True when `value` is a list of strings with at least one element.
bool HoldsConfigurationErrors(const Value& value);

// The final exit code from the run's code and the resources that tools and the
// workflow set: configuration errors give 4, `ostrel.break` gives 8.
int GetExitCode(OstrelManager& manager, int code);

}  // namespace ostrel::cli
