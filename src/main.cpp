// Process entry: runs one command line and ends with its exit code.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "adapters/registration.hpp"
#include "cli/exit_code.hpp"
#include "cli/interrupts.hpp"
#include "cli/ostrel.hpp"
#include "cli/out_of_memory.hpp"
#include "cli/run_ending.hpp"
#include "log/logger.hpp"
#include "pkg/cache_lock.hpp"
#include "util/cancellation.hpp"
#include "util/group_reaper.hpp"

namespace {

// How long an interrupted run gets, once its children are stopped, to finish
// its adapters and write its outputs before the interrupt ends the process.
constexpr std::chrono::seconds kRunEndWait{10};

}  // namespace

int main(int argc, char** argv) {
    using namespace ostrel::cli;
    // Before any thread starts, so that only the interrupt thread receives them.
    BlockInterruptSignals();
    // A console reader that goes away (`| head`) must not end the run: writes then
    // fail with EPIPE instead. A handler, not SIG_IGN, so adapter programs start
    // with the default action again.
    std::signal(SIGPIPE, [](int) {});
#ifdef __GLIBC__
    // Values are built on one thread and stored or freed on another (the manager
    // owns the store): with an arena per thread what one frees cannot serve the
    // other, and a large state would cost its size twice over.
    mallopt(M_ARENA_MAX, 1);
#endif
    EndOnOutOfMemory();
    ostrel::adapters::RegisterAdapterTypes();
    int code = Code(Exit::Success);
    {
        Ostrel run;
        RunEnding ending;
        // Stops the adapters' processes, removes their data files, then lets the
        // main thread finish the run, or finishes it here when that takes too long.
        InterruptOptions onInterrupt;
        onInterrupt.onSignal = [&ending](int sig) { ending.Interrupted(sig); };
        onInterrupt.onInterrupt = [&run, &ending](int sig) {
            // A change to the package cache in progress ends through its own error
            // path, which removes what it had written, before the process goes.
            ostrel::RequestCancellation();
            (void)ostrel::pkg::WaitForCacheRelease(std::chrono::seconds(10));
            if (ending.AwaitEnd(kRunEndWait)) return true;
            LogInterrupt(sig);
            run.Interrupted();
            run.LogSummary(InterruptExitCode(sig));
            ostrel::log::FlushBeforeExit();
            return false;
        };
        InterruptHandler interrupts(std::move(onInterrupt));
        run.armInterrupts = [&interrupts] {
            // While this process is small and has one thread: adapters' groups are
            // announced to the reaper from their first instruction on.
            ostrel::StartGroupReaper();
            interrupts.Arm();
        };
        run.arguments.assign(argv, argv + argc);
        code = run.Main();
        for (const auto& signal : run.done) {
            if (auto waited = WaitForDone(*signal); !waited) {
                std::printf("%s : failed to wait for all operations to complete\n", waited.error().text().c_str());
                std::fflush(stdout);
                // Adapters may still be running: write out what the relay holds back.
                ostrel::log::FlushBeforeExit();
                std::_Exit(Code(Exit::OutputNotWritten));
            }
        }
        if (run.manager && !run.plan) code = GetExitCode(*run.manager, code);
        code = ending.Reached(code);
        // Nothing answered an interrupt while the command only printed a text.
        if (!interrupts.Armed()) {
            if (const int sig = PendingInterrupt()) code = InterruptExitCode(sig);
        }
        run.LogSummary(code);
        // Leaving the scope stops the manager's threads before the process ends.
    }
    ostrel::log::Flush();
    return code;
}
