// The run record: one per process, it owns the resource manager and carries the
// choices of the command line from start-up to the exit code.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_code.hpp"
#include "cli/home_lock.hpp"
#include "cli/option_table.hpp"
#include "cli/startup_action.hpp"
#include "log/ci_console.hpp"
#include "manager/execution_driver.hpp"
#include "store/workflow.hpp"
#include "util/duration.hpp"

namespace ostrel::cli {

// Runs the enabled adapters; the stream carries one element per finished adapter
// (its error, or none) and is closed when all have finished.
using AdapterExecutor = std::function<AdapterResults(OstrelManager&)>;

struct Ostrel {
    Ostrel();
    ~Ostrel();
    Ostrel(const Ostrel&) = delete;
    Ostrel& operator=(const Ostrel&) = delete;

    std::shared_ptr<OstrelManager> manager;
    std::vector<WorkflowInfo> Stages;
    std::map<std::string, std::string> useTools;
    std::string outputFile;
    std::string logFile;
    std::vector<DoneQueue> done;
    bool debug = false;
    bool diagnostics = false;
    bool jsonLog = false;
    bool jsonLogFile = false;
    std::string ci;                          // --ci as given; empty: OSTREL_CI, else auto
    log::CiKind ciKind = log::CiKind::None;  // what it resolved to when the log was set up
    // --plan: print what the run would do after start-up instead of running it.
    bool plan = false;
    // --timeout, --jobs (OSTREL_TIMEOUT, OSTREL_JOBS): limits on every adapter program.
    std::optional<Duration> timeout;
    int jobs = 0;
    // --strict (OSTREL_STRICT): warnings about the workflow files end the run with 9.
    bool strict = false;
    // The warnings that --strict turned into errors while the workflow files loaded.
    int strictErrors = 0;
    // What the loading found about the adapters' patterns, for the plan.
    std::vector<std::string> patternWarnings;
    std::map<int, std::vector<StartupAction>> tasks;
    SensitiveInfoRepresentation includeSensitiveInfo = SensitiveInfoRepresentation::Masked;
    AdapterExecutor adapterExecutor;
    // Starts answering interrupts; called once the command is more than printing
    // a text (an interrupt until then stays pending).
    std::function<void()> armInterrupts;

    // The process's words, program path first; the hand-over to another version reuses them.
    std::vector<std::string> arguments;
    // The one instance of each option type for this process.
    OptionTable options;

    // The whole run; the code before the resources are taken into account.
    int Main();
    ExitCode Startup();
    ExitCode RunAdapters();
    ExitCode Shutdown();
    // The plan of the run start-up has prepared, on standard output; 0, or 1 when it cannot be written.
    Exit ShowPlan();
    // On the interrupt thread: writes what shutdown would, once the run is set up
    // and unless shutdown has written it already.
    void Interrupted();

    // The summary of the adapters this run started, with the final exit code.
    void LogSummary(int exitCode) const;

    // Queues an action after those already queued under its priority.
    void Enqueue(int priority, Words args, ActionHandler handler);

private:
    // The manager and its threads are made only once the scan has found work to
    // queue: help, version and the package processors need neither.
    ExitCode createManager();
    ExitCode runPriority(int priority);
    ExitCode initialise();
    ExitCode resolveWorkflows();
    ExitCode switchTools();
    ExitCode initLog();
    // The warnings about the adapters' patterns, logged; under --strict any
    // warning about the workflow files ends the run here.
    ExitCode checkWorkflows();

    // What the end of the run writes, fixed before the adapters start, so that an
    // interrupt can write it from its own thread.
    struct FinalOutputs {
        std::shared_ptr<OstrelManager> manager;
        std::string outputFile;
        SensitiveInfoRepresentation includeSensitiveInfo = SensitiveInfoRepresentation::Masked;
        bool diagnostics = false;
    };
    static ExitCode writeFinalOutputs(const FinalOutputs& outputs);
    std::chrono::steady_clock::time_point adaptersStarted_;
    std::mutex finalMu_;
    std::optional<FinalOutputs> published_;
    bool finalWritten_ = false;
    // Held from the start-up step that makes the home to the end of the process.
    std::optional<HomeLock> homeLock_;
};

}  // namespace ostrel::cli
