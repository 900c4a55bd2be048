// SIGINT and SIGTERM during a run: a dedicated thread waits for them (they are
// blocked everywhere else), requests cancellation so that nothing new starts,
// stops the registered child processes, removes the
// registered data files, lets the run write what it can and ends the process
// with 130 for SIGINT and 143 for SIGTERM (128 + the signal, as shells report it).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "util/child_registry.hpp"
#include "util/interrupt_files.hpp"

namespace ostrel::cli {

// Blocks SIGINT and SIGTERM in the calling thread. Call it first in main, before
// any thread starts, so that every later thread inherits the mask and only the
// waiting thread receives them. Children get their own mask when spawned.
void BlockInterruptSignals();

// The exit code for an interrupting signal.
int InterruptExitCode(int sig);

// The interrupting signal that is blocked and pending (nobody took it), or 0.
int PendingInterrupt();

// SIGTERM to every registered child, up to `grace` for them to end (cut short by
// a further interrupt), then SIGKILL to those still there and to every group.
void StopChildren(ChildRegistry& registry, std::chrono::milliseconds grace);

struct InterruptOptions {
    ChildRegistry* registry = &ChildRegistry::Global();
    InterruptFiles* files = &InterruptFiles::Global();
    std::chrono::milliseconds grace{2000};
    // Runs first, as the signal arrives.
    std::function<void(int sig)> onSignal;
    // Runs after the children are stopped and the files removed. True: the run
    // ends the process itself, and the handler's thread returns without ending it;
    // false: the process ends with the interrupt's code.
    std::function<bool(int sig)> onInterrupt;
    // Ends the process; _exit by default, since other threads are still running.
    std::function<void(int code)> exitProcess;
};

// Owns the waiting thread, started by Arm: a command that only prints a text
// does not pay for a thread. Destroying it (the run ended normally) stops the
// thread without acting; signals then stay blocked and pending.
class InterruptHandler {
public:
    explicit InterruptHandler(InterruptOptions options);
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    // Starts the waiting thread (once); an interrupt that came before is answered then.
    void Arm();
    bool Armed() const { return thread_.joinable(); }

private:
    void wait();

    InterruptOptions options_;
    // Set once the thread no longer waits: it is then not woken with the stop signal.
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace ostrel::cli
