/*
 * Writes the pair of log lines about an adapter that waits for its reads. The first asks the
 * manager which inputs lack a value and who is still running; the second gives the time waited and
 * appears only if the first did.
 */
#include "manager/wait_note.hpp"

#include <cstdio>

#include "log/logger.hpp"
#include "manager/ostrel_manager.hpp"
#include "util/cancellation.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

// The names a and b give "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

void WaitNote::noteWaiting() {
    noted_ = true;
    const WaitReport report = manager_.DescribeWait(*adapter_);
    std::string waitsFor;
    for (const auto& input : report.unproduced)
        waitsFor += Sprintf("%s%s (no value yet, produced by %s)", waitsFor.empty() ? "" : ", ", input.ns,
                            joined(input.producers));
    // No input is missing a producer's value, so what holds the adapter up is the rule by which
    // its reads complete.
    if (waitsFor.empty() && adapter_->StartsWhenInputsFinal()) {
        waitsFor = "its inputs to be final (reads complete once no queued or running adapter can produce them)";
    } else if (waitsFor.empty()) {
        waitsFor = "the run to settle (reads complete once no adapter is queued or running)";
    }
    const std::string running = report.running.empty() ? "none" : joined(report.running);
    const std::string name = adapter_->GetName();
    log::Sub(name).Info("Adapter %s is waiting for %s; still running: %s", name, waitsFor, running);
}

void WaitNote::Resumed() const {
    // Released by an interrupt, the adapter ends without starting.
    if (!noted_ || CancellationRequested()) return;
    // Counted from the creation of the note, not from the first line: inputs complete after 3.2
    // seconds are logged as "3.2s".
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
    const std::string name = adapter_->GetName();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1fs", waited);
    log::Sub(name).Info("Adapter %s has its inputs after %s of waiting and starts working", name, seconds);
}

}  // namespace ostrel
