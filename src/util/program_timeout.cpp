/*
 * Runs a watch thread that sleeps until the limit passes or the destructor sets stopped_, then
 * signals the child in two stages.
 */
#include "util/program_timeout.hpp"

#include <csignal>

namespace ostrel {

const Error& ErrTimedOut() {
    static const Error err("timed out");
    return err;
}

ProgramTimeout::~ProgramTimeout() {
    {
        // Set under the mutex, so the watch thread cannot miss it between testing the predicate
        // and going to sleep.
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Call at most once: assigning over a joinable std::thread terminates the process.
void ProgramTimeout::Watch(pid_t pid) {
    thread_ = std::thread([this, pid] { run(pid); });
}

bool ProgramTimeout::Expired() const {
    std::lock_guard lock(mu_);
    return expired_;
}

void ProgramTimeout::run(pid_t pid) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, limit_, [this] { return stopped_; })) return;
    // Only a child still registered is signalled: once reaped, its id may be reused.
    expired_ = registry_.SignalChild(pid, SIGTERM);
    if (!expired_ || cv_.wait_for(lock, grace_, [this] { return stopped_; })) return;
    (void)registry_.SignalChild(pid, SIGKILL);
}

}  // namespace ostrel
