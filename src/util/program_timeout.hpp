// A time limit on one child process: when it runs past it, SIGTERM to its process
// group, a grace period, then SIGKILL. The watch runs on a thread of its own, made
// only for programs that have a limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/child_registry.hpp"
#include "util/error.hpp"

namespace ostrel {

// "timed out": what the failure of a program stopped by its limit wraps.
const Error& ErrTimedOut();

inline constexpr std::chrono::seconds kTimeoutGrace{5};

class ProgramTimeout {
public:
    ProgramTimeout(std::chrono::milliseconds limit, std::chrono::milliseconds grace = kTimeoutGrace,
                   ChildRegistry& registry = ChildRegistry::Global())
        : limit_(limit), grace_(grace), registry_(registry) {}
    // Stops the watch; the child is left alone from then on.
    ~ProgramTimeout();
    ProgramTimeout(const ProgramTimeout&) = delete;
    ProgramTimeout& operator=(const ProgramTimeout&) = delete;

    // Starts watching `pid`, registered in the registry, from now.
    void Watch(pid_t pid);
    // Whether the limit was reached and the child was signalled.
    bool Expired() const;

private:
    void run(pid_t pid);

    std::chrono::milliseconds limit_;
    std::chrono::milliseconds grace_;
    ChildRegistry& registry_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool expired_ = false;
    std::thread thread_;
};

}  // namespace ostrel
