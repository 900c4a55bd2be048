#include "cli/interrupts.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include "util/cancellation.hpp"

namespace ostrel::cli {

namespace {

// Wakes the waiting thread when the handler is destroyed; never sent by anyone else.
constexpr int kStopSignal = SIGUSR2;

sigset_t interruptSet(bool withStop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (withStop) sigaddset(&set, kStopSignal);
    return set;
}

// Waits up to `wait` for an interrupt; true when one came.
bool interruptedWithin(std::chrono::milliseconds wait) {
    sigset_t set = interruptSet(false);
    timespec ts{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

}  // namespace

void BlockInterruptSignals() {
    sigset_t set = interruptSet(false);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int InterruptExitCode(int sig) { return 128 + sig; }

int PendingInterrupt() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int sig : {SIGINT, SIGTERM}) {
        if (sigismember(&pending, sig) == 1) return sig;
    }
    return 0;
}

void StopChildren(ChildRegistry& registry, std::chrono::milliseconds grace) {
    registry.SignalAll(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    constexpr std::chrono::milliseconds kPoll{20};
    while (!registry.Running().empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A second interrupt means the user does not want to wait.
        if (interruptedWithin(std::min(left, kPoll))) break;
    }
    // Also the groups whose leader did end: what it started may still run.
    registry.SignalAll(SIGKILL);
}

InterruptHandler::InterruptHandler(InterruptOptions options) : options_(std::move(options)) {
    if (!options_.exitProcess) options_.exitProcess = [](int code) { _exit(code); };
    BlockInterruptSignals();
}

void InterruptHandler::Arm() {
    if (Armed()) return;
    // Only the waiting thread blocks the stop signal: created with it blocked,
    // then the caller's mask comes back.
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, kStopSignal);
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    thread_ = std::thread([this] { wait(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

InterruptHandler::~InterruptHandler() {
    if (!Armed()) return;
    if (!finished_) pthread_kill(thread_.native_handle(), kStopSignal);
    thread_.join();
}

void InterruptHandler::wait() {
    sigset_t set = interruptSet(true);
    int sig = 0;
    if (sigwait(&set, &sig) != 0 || sig == kStopSignal) return;
    if (options_.onSignal) options_.onSignal(sig);
    // First, so that no adapter starts while the running ones are stopped.
    RequestCancellation();
    StopChildren(*options_.registry, options_.grace);
    options_.files->RemoveAll();
    const bool runEnds = options_.onInterrupt && options_.onInterrupt(sig);
    finished_ = true;
    if (!runEnds) options_.exitProcess(InterruptExitCode(sig));
}

}  // namespace ostrel::cli
