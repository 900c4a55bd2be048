/*
 * Decides how a run ends: it waits for completion signals and turns the run's code and the
 * recorded resources into the final exit code.
 */
#include "cli/exit_code.hpp"

#include <algorithm>

#include "log/logger.hpp"
#include "manager/ostrel_manager.hpp"

namespace ostrel::cli {

Status WaitForDone(Queue<DoneSignal>& signal, std::chrono::milliseconds timeout) {
    // pop_for also comes back empty when the queue is closed, so closed() separates that normal
    // end from a timeout.
    if (signal.pop_for(timeout) || signal.closed()) return {};
    return fail("timeout error");
}

bool HoldsConfigurationErrors(const Value& value) {
    if (const auto* texts = value.get_if<std::vector<std::string>>()) return !texts->empty();
    if (const auto* list = value.get_if<ValueList>()) {
        // all_of is true for an empty list, hence the separate check; a list with one non-string
        // element does not count.
        return !list->empty() &&
               std::all_of(list->begin(), list->end(), [](const Value& v) { return v.holds<std::string>(); });
    }
    return false;
}

int GetExitCode(OstrelManager& manager, int code) {
    if (code == Code(Exit::OptionFailed) || code == Code(Exit::OutputNotWritten) || code == Code(Exit::BadInput))
        return code;
    static constexpr const char* kConfigErrors = "ostrel.config.*.errors";
    if (auto errors = manager.Get(nullptr, kConfigErrors); errors && HoldsConfigurationErrors(*errors)) {
        log::Error("Configuration errors detected, please check %q for more information", kConfigErrors);
        return Code(Exit::ConfigurationErrors);
    }
    // Tested after the configuration errors, so code 2 can still turn into 4 but is not replaced
    // by 8.
    if (code == Code(Exit::RunFailed)) return code;
    auto brk = manager.Get(nullptr, "ostrel.break");
    if (!brk || !brk->holds<bool>() || !brk->as<bool>()) return code;
    log::Warn("Breaking the build as 'ostrel.break' has been set to true");
    return Code(Exit::BreakRequested);
}

}  // namespace ostrel::cli
