/*
 * Lets the interrupt thread and the main thread agree, through flags under one mutex, on which of
 * them ends the process and with what code.
 */
#include "cli/run_ending.hpp"

#include <csignal>

#include "cli/interrupts.hpp"
#include "log/logger.hpp"

namespace ostrel::cli {

void RunEnding::Interrupted(int sig) {
    std::lock_guard lock(mu_);
    // The first signal is kept, and one that comes after Reached is dropped because the exit code
    // is already chosen.
    if (!reached_ && signal_ == 0) signal_ = sig;
}

bool RunEnding::AwaitEnd(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, wait, [this] { return reached_; })) return true;
    takenOver_ = true;
    return false;
}

int RunEnding::Reached(int code) {
    std::unique_lock lock(mu_);
    // The interrupt thread ends the process; this thread must not race it to exit.
    if (takenOver_) cv_.wait(lock, [] { return false; });
    reached_ = true;
    cv_.notify_all();
    if (signal_ == 0) return code;
    LogInterrupt(signal_);
    return InterruptExitCode(signal_);
}

void LogInterrupt(int sig) { log::Warn("Interrupted by %s", sig == SIGINT ? "SIGINT" : "SIGTERM"); }

}  // namespace ostrel::cli
