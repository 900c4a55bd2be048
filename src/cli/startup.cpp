#include "cli/ostrel.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/assignments.hpp"
#include "cli/hand_over.hpp"
#include "cli/help_text.hpp"
#include "cli/home_lock.hpp"
#include "cli/pattern_warnings.hpp"
#include "cli/run_control_options.hpp"
#include "cli/run_options.hpp"
#include "cli/scan.hpp"
#include "log/ci_console.hpp"
#include "log/logger.hpp"
#include "log/run_log.hpp"
#include "manager/ostrel_manager.hpp"
#include "pkg/package_manager.hpp"
#include "util/file_system.hpp"
#include "util/settings_variables.hpp"
#include "util/text.hpp"

namespace ostrel::cli {

ExitCode Ostrel::Startup() {
    tasks.clear();
    useTools.clear();
    if (arguments.size() <= 1) {
        std::fputs(HelpText().c_str(), stdout);
        std::fflush(stdout);
        return Exit::BadInput;
    }
    ScanResult scan = ScanArguments(*this, Words(arguments.begin() + 1, arguments.end()));
    if (scan.stop) return scan.stop;
    if (armInterrupts) armInterrupts();
    if (auto code = createManager()) return code;
    if (auto loaded = pkg::Packages().registries.Load(); !loaded) {
        log::Error("Error loading ostrel registry data: %s", loaded.error().text());
        return Exit::BadInput;
    }
    if (auto code = ReadRunControlEnvironment(*this)) return code;
    Enqueue(0, {}, [holdsHome = RunHoldsHome(scan.options)](Ostrel& run, const Words&) -> ExitCode {
        if (auto made = MakeDirs(run.manager->Home(), 0755); !made) {
            log::Error(made.error());
            return Exit::BadInput;
        }
        // Before the log is opened: a second run on this home must not truncate it.
        if (!holdsHome) return std::nullopt;
        auto held = HomeLock::Acquire(run.manager->Home());
        if (!held) {
            log::Error(held.error());
            return Exit::BadInput;
        }
        run.homeLock_.emplace(std::move(*held));
        return std::nullopt;
    });
    Enqueue(1, {}, [](Ostrel& run, const Words&) { return run.initialise(); });
    Enqueue(2, {}, [](Ostrel& run, const Words&) { return run.resolveWorkflows(); });

    for (int priority : {0, 1}) {
        if (auto code = runPriority(priority)) return code;
    }
    if (auto code = switchTools()) return code;
    for (int priority : {2, 3}) {
        if (auto code = runPriority(priority)) return code;
    }
    if (auto code = ApplyAssignments(*this, scan.assignments)) return code;
    return checkWorkflows();
}

ExitCode Ostrel::checkWorkflows() {
    std::vector<std::string> warnings;
    {
        std::vector<std::string> stages;
        stages.reserve(Stages.size());
        for (const auto& stage : Stages) stages.push_back(LowerAscii(stage.Name));
        const auto adapters = manager->AcceptedAdapters();
        auto store = manager->GetStore();
        warnings = PatternWarnings(stages, adapters, *store);
    }
    {
        // Lives for this block only, so its count has to be read inside it.
        const log::WarningsAsErrors strictly(strict);
        for (const auto& warning : warnings) log::Warn(warning);
        strictErrors += strictly.Count();
    }
    patternWarnings = std::move(warnings);
    // The total also holds what the lookup in resolveWorkflows added: 1 there and 2 here are
    // reported as "3 warnings".
    if (strictErrors == 0) return std::nullopt;
    log::Error("--strict: %d warning%s about the workflow files, each an error", strictErrors,
               strictErrors == 1 ? "" : "s");
    return Exit::BadInput;
}

ExitCode Ostrel::runPriority(int priority) {
    // Handlers may queue more work under this priority while it runs.
    for (std::size_t i = 0; i < tasks[priority].size(); ++i) {
        // A copy, because a handler that queues more work can make the container move its elements
        // and leave a reference dangling. The loop reads the size again on each turn so that the
        // added work runs too.
        const StartupAction action = tasks[priority][i];
        if (auto code = action.Handler(*this, action.Args)) return code;
    }
    return std::nullopt;
}

ExitCode Ostrel::initialise() {
    if (auto published = InitAdapterOptions(*this); !published) {
        log::Error(published.error());
        return Exit::BadInput;
    }
    if (auto code = initLog()) return code;
    log::Info("Using cache directory: %s", manager->CacheDir());
    return std::nullopt;
}

ExitCode Ostrel::initLog() {
    if (logFile.empty()) logFile = "ostrel.log";
    log::RunLogOptions options;
    options.path = manager->Home() + "/" + logFile;
    options.debug = debug;
    options.json_console = jsonLog;
    options.json_file = jsonLogFile;
    const char* ciVariable = settings::SettingValue(settings::kCi);
    // A value in `ci` wins over the setting. With neither, ResolveCi gets an empty string, since a
    // string_view must not be built from a null pointer.
    auto resolved = log::ResolveCi(!ci.empty() ? std::string_view(ci) : ciVariable != nullptr ? ciVariable : "");
    if (!resolved) {
        log::Error("%s: %v", std::string(settings::kCi), resolved.error());
        return Exit::BadInput;
    }
    // JSON lines on the console stay JSON lines, in a CI job too.
    options.ci = ciKind = jsonLog ? log::CiKind::None : *resolved;
    if (auto ready = log::InitRunLog(options); !ready) {
        log::Error(ready.error());
        return Exit::BadInput;
    }
    return std::nullopt;
}

ExitCode Ostrel::resolveWorkflows() {
    // The lambda bounds the strict scope to the lookup and adds its count before the scope ends,
    // also when the lookup fails.
    auto found = [&] {
        const log::WarningsAsErrors strictly(strict);
        auto looked = pkg::Packages().lookup.LookupInCache(*manager, Stages);
        strictErrors += strictly.Count();
        return looked;
    }();
    if (!found) {
        log::Error("Lookup workflow error: %v", found.error());
        // The advice to install is given only when the root cause is that something does not
        // exist; it would mislead for other errors, such as a workflow that cannot be parsed.
        if (UnwrapErrorAll(found.error()).same(ErrNotExist())) {
            log::Error(
                "Please try to install the workflow with `--install <workflow[@version]>` or run the workflow with "
                "`--update`");
        }
        return Exit::BadInput;
    }
    return ProcessEnvironmentVariables(*this);
}

ExitCode Ostrel::switchTools() {
    auto executable = pkg::Packages().tools.Use(useTools, logFile, OSTREL_VERSION);
    if (!executable) {
        log::Error("Error to execute use option: %s", executable.error().text());
        return Exit::BadInput;
    }
    // An empty path means there is no other executable to start, so start-up goes on in this
    // process.
    if (executable->empty()) return std::nullopt;
    // The other version takes the home itself.
    homeLock_.reset();
    // Hands over the original arguments whole, program name included, and not the scanned result.
    return InvokeNewOstrel(arguments, *executable);
}

}  // namespace ostrel::cli
