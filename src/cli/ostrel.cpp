/*
 * Drives a run from its start-up to its exit code. Main either prints the plan or runs the
 * adapters, trims the result cache and writes the final outputs. The interrupt thread may enter
 * through Interrupted meanwhile, so RunAdapters first copies what has to be written into
 * published_. finalMu_ and finalWritten_ then let just one of the two threads write it.
 */
#include "cli/ostrel.hpp"

#include <cstdio>

#include "cli/cache_options.hpp"
#include "cli/package_workflow_loader.hpp"
#include "cli/plan.hpp"
#include "cli/plan_cache_keys.hpp"
#include "cli/run_summary.hpp"
#include "log/logger.hpp"
#include "manager/execution_driver.hpp"
#include "pkg/package_manager.hpp"

namespace ostrel::cli {

namespace {

// Only the inner quotes are added, since the caller's format has the outer pair: a and b give a",
// "b, logged as "a", "b".
std::string joinStageNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += "\", \"";
        joined += names[i];
    }
    return joined;
}

}  // namespace

Ostrel::Ostrel() = default;
Ostrel::~Ostrel() = default;

void Ostrel::Enqueue(int priority, Words args, ActionHandler handler) {
    tasks[priority].push_back(StartupAction{std::move(args), priority, std::move(handler)});
}

// An empty ExitCode means "go on"; a filled one ends the run, even when it holds success. Shutdown
// also runs after failed adapters, and its code wins over theirs: RunFailed followed by
// OutputNotWritten returns OutputNotWritten.
int Ostrel::Main() {
    outputFile.clear();
    logFile = "ostrel.log";
    // An executor set before Main is kept.
    if (!adapterExecutor) adapterExecutor = [](OstrelManager& m) { return ExecuteAdapters(m); };
    if (auto code = Startup()) return *code;
    if (plan) return Code(ShowPlan());
    const ExitCode ran = RunAdapters();
    TrimResultCache(pkg::Packages().BaseDir());
    const ExitCode shut = Shutdown();
    if (shut) return *shut;
    if (ran) return *ran;
    return Code(Exit::Success);
}

ExitCode Ostrel::createManager() {
    ManagerOptions options;
    options.cacheDir = pkg::Packages().BaseDir();
    options.workflowLoader = std::make_shared<PackageWorkflowLoader>();
    auto created = OstrelManager::NewOstrelManager(std::move(options));
    if (!created) {
        log::Error(created.error());
        return Exit::BadInput;
    }
    manager = std::move(*created);
    return std::nullopt;
}

ExitCode Ostrel::RunAdapters() {
    {
        // The lock is held for this block alone; kept during the adapters, it would make
        // Interrupted wait for the whole run.
        std::lock_guard lock(finalMu_);
        published_ = FinalOutputs{manager, outputFile, includeSensitiveInfo, diagnostics};
    }
    // No stages is not an error: Shutdown still writes the outputs.
    if (Stages.empty()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(Stages.size());
    for (const auto& stage : Stages) names.push_back(stage.Name);
    if (!manager->EnableAdaptersForStages(names)) {
        log::Error(
            "\"%s\" does not match any known workflows. Please run \"ostrel-cli --list\" to see the available "
            "workflows.",
            joinStageNames(names));
        return Exit::BadInput;
    }
    manager->SetControl(RunControl{timeout, jobs});
    adaptersStarted_ = std::chrono::steady_clock::now();
    auto results = adapterExecutor(*manager);
    bool failed = false;
    // The outer optional is empty once the stream is closed, the inner one when an adapter
    // succeeded. A failure does not end the loop, so every result is taken before the code is
    // chosen.
    while (auto result = results->pop()) {
        if (result->has_value()) failed = true;
    }
    return failed ? ExitCode(Exit::RunFailed) : std::nullopt;
}

Exit Ostrel::ShowPlan() {
    std::vector<std::string> names;
    names.reserve(Stages.size());
    for (const auto& stage : Stages) names.push_back(stage.Name);
    const auto adapters = manager->AcceptedAdapters();
    const auto defaults = manager->FiledDefaultAdapters();
    RunPlan built;
    {
        auto store = manager->GetStore();
        built = BuildPlan(names, adapters, defaults, *store);
    }
    AddCacheKeys(built, adapters, PlatformFacts{manager->CacheDir(), manager->OSType(), manager->OSArch()});
    built.warnings = patternWarnings;
    std::string text = PlanText(built);
    // The JSON is built before anything is printed, so a failure leaves standard output untouched.
    if (jsonLog) {
        auto json = PlanJson(built);
        if (!json) {
            log::Error(json.error());
            return Exit::OptionFailed;
        }
        text = *json + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return Exit::Success;
}

void Ostrel::LogSummary(int exitCode) const {
    if (!manager) return;
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - adaptersStarted_).count();
    LogRunSummary(manager->Runs().Runs(), adaptersStarted_, total, exitCode);
}

// The flag is set before writing, so a failed write is not tried again. The lock is held
// throughout: an interrupt arriving now waits here, then finds the flag set and returns.
ExitCode Ostrel::Shutdown() {
    std::lock_guard lock(finalMu_);
    if (finalWritten_) return std::nullopt;
    finalWritten_ = true;
    return writeFinalOutputs(FinalOutputs{manager, outputFile, includeSensitiveInfo, diagnostics});
}

// Works from the published copy, not from the fields that belong to the main thread, and drops the
// code of the write.
void Ostrel::Interrupted() {
    std::lock_guard lock(finalMu_);
    if (!published_ || finalWritten_) return;
    finalWritten_ = true;
    (void)writeFinalOutputs(*published_);
}

ExitCode Ostrel::writeFinalOutputs(const FinalOutputs& outputs) {
    ExitCode code;
    if (!outputs.outputFile.empty()) {
        if (auto written = outputs.manager->ToFile(outputs.outputFile, outputs.includeSensitiveInfo); !written) {
            log::Error(wrap(written.error(), "Unable to write output file"));
            code = Exit::OutputNotWritten;
        }
    }
    // Independent of the output file: it is written even if that one failed, and masked whatever
    // includeSensitiveInfo says.
    if (outputs.diagnostics) {
        if (auto written = outputs.manager->ToFile(outputs.manager->Home() + "/diagnostics.json",
                                                   SensitiveInfoRepresentation::Masked);
            !written) {
            log::Error(wrap(written.error(), "Unable to write diagnostics state file"));
            code = Exit::OutputNotWritten;
        }
    }
    return code;
}

}  // namespace ostrel::cli
