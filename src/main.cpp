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
#include "log/logger.hpp"
#include "pkg/cache_lock.hpp"
#include "util/cancellation.hpp"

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
        // Stops the adapters' processes, removes their data files, then this.
        InterruptOptions onInterrupt;
        onInterrupt.onInterrupt = [&run](int sig) {
            // A change to the package cache in progress ends through its own error
            // path, which removes what it had written, before the process goes.
            ostrel::RequestCancellation();
            (void)ostrel::pkg::WaitForCacheRelease(std::chrono::seconds(10));
            ostrel::log::Warn("Interrupted by %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
            run.Interrupted();
            ostrel::log::FlushBeforeExit();
        };
        const InterruptHandler interrupts(std::move(onInterrupt));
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
        run.LogSummary(code);
        // Leaving the scope stops the manager's threads before the process ends.
    }
    ostrel::log::Flush();
    return code;
}
