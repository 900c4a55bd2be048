/*
 * Carries out the queued package options. Each handler logs its own error and returns an exit
 * code, or nothing to let the run go on. --use fills run.useTools with the versions found, while
 * InstallOption and UseOption also note in their own lists what was named. PurgeOption reads those
 * lists through run.options, so it has to run after both; its priority is 3, theirs are 2 and 1.
 */
#include "cli/package_options.hpp"

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "cli/cache_options.hpp"
#include "cli/input_checks.hpp"
#include "cli/ostrel.hpp"
#include "log/logger.hpp"
#include "pkg/package_manager.hpp"

namespace ostrel::cli {

namespace {

// The "@" is part of the prefix, so that a tool whose name merely begins with "all", such as
// "allure", is still looked up as a tool.
bool isAllTools(const std::string& word) { return word == "all" || word.starts_with("all@"); }

// The label of "all@label[@...]": the text between the first and second "@".
std::string labelOfAll(const std::string& word) {
    // For "all@beta@x" the two positions are 3 and 8, so 8 - 3 - 1 = 4 characters from position 4
    // give "beta". Without a second "@" the rest of the word is taken. The word must contain one
    // "@", which useAllTools ensures by handling plain "all" apart.
    const auto first = word.find('@');
    const auto second = word.find('@', first + 1);
    return word.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

ExitCode useAllTools(Ostrel& run, const std::string& word) {
    std::string label;
    if (word != "all") {
        label = labelOfAll(word);
        // "all@" and "all@@x" both end up here.
        if (label.empty()) {
            log::Error("Invalid input: label should not be empty");
            return Exit::BadInput;
        }
        if (auto ok = ValidateInput(label, "label"); !ok) {
            log::Error(ok.error());
            return Exit::BadInput;
        }
    } else {
        label = pkg::Packages().DefaultLabel();
    }
    // Refreshed before the lookup below, and a failed refresh ends the option instead of going on
    // with older data.
    if (auto refreshed = pkg::Packages().registries.Refresh(); !refreshed) {
        log::Error("unable to fetch latest registry data: %s", refreshed.error().text());
        return Exit::BadInput;
    }
    auto tools = pkg::Packages().tools.WithLabel("", label);
    if (!tools) {
        log::Error(tools.error());
        return Exit::BadInput;
    }
    // Assignment replaces an entry, so for a tool named by several --use options the one handled
    // last decides the version.
    for (const auto& [name, version] : *tools) run.useTools[name] = version;
    return std::nullopt;
}

}  // namespace

// A version that was not found changes only the level of the log line; the result is OptionFailed
// as for other errors, and both callers stop on it.
ExitCode TryToInstallWorkflow(const WorkflowInfo& workflow, pkg::WhenInstalled whenInstalled) {
    log::Info("Checking if workflow %q can be installed", workflow.String());
    auto installed = pkg::Packages().installer.InstallWorkflow(workflow.Name, workflow.Version, whenInstalled);
    if (installed) return std::nullopt;
    if (is(installed.error(), pkg::ErrWorkflowVersionNotFound())) {
        log::Warn(installed.error().text());
    } else {
        log::Error("Error installing workflow %q: %s", workflow.String(), installed.error().text());
    }
    return Exit::OptionFailed;
}

ExitCode InstallOption::Handle(Ostrel&, const Words& args) {
    if (auto ok = ValidateInput(args[0], "input"); !ok) {
        log::Error(ok.error());
        return Exit::OptionFailed;
    }
    auto workflow = ParseWorkflowInfo(args[0]);
    if (!workflow) {
        log::Error(workflow.error());
        return Exit::OptionFailed;
    }
    if (auto failed = TryToInstallWorkflow(*workflow, pkg::WhenInstalled::SayAndStop)) return failed;
    // Recorded only after success, so a failed install never reaches the list that --purge keeps.
    installedWorkflows.push_back(*workflow);
    return std::nullopt;
}

// Updates what is installed first, then installs the stages of this run one by one. The first
// stage that fails ends the option and the later ones are not tried.
ExitCode UpdateOption::Handle(Ostrel& run, const Words&) {
    log::Info("Checking for updates to registries and workflows");
    if (auto updated = pkg::Packages().installer.UpdateWorkflows(); !updated) {
        log::Error("Error checking for updates: %s", updated.error().text());
        return Exit::OptionFailed;
    }
    log::Info("Installed workflows are up to date");
    for (const auto& stage : run.Stages) {
        log::Info("Trying to update and install stage %q", stage.String());
        if (auto failed = TryToInstallWorkflow(stage, pkg::WhenInstalled::Complete)) return failed;
    }
    log::Info("Update completed");
    return std::nullopt;
}

ExitCode UseOption::Handle(Ostrel& run, const Words& args) {
    log::Info("Currently running ostrel-cli %s", OSTREL_VERSION);
    const std::string& word = args[0];
    if (auto ok = ValidateInput(word, "input"); !ok) {
        log::Error(ok.error());
        return Exit::BadInput;
    }
    // These words name a whole set, so they are handled before ParseToolInfo and add nothing to
    // the useTools list of this option.
    if (isAllTools(word)) return useAllTools(run, word);
    auto tool = ParseToolInfo(word);
    if (!tool) {
        log::Error(tool.error());
        return Exit::BadInput;
    }
    // Two members share this name: the option's own list holds the tool as it was asked for, while
    // run.useTools, filled below, maps each name found to its version.
    useTools.push_back(*tool);
    auto tools = pkg::Packages().tools.WithLabel(tool->Name, tool->Version);
    if (!tools) {
        log::Error(tools.error());
        return Exit::BadInput;
    }
    // A lookup that matches nothing succeeds with an empty map, so it needs its own error.
    if (tools->empty()) {
        log::Error("Could not find tool %q to use", word);
        return Exit::BadInput;
    }
    for (const auto& [name, version] : *tools) run.useTools[name] = version;
    return std::nullopt;
}

ExitCode PurgeOption::Handle(Ostrel& run, const Words&) {
    const auto& installed = run.options.Install().installedWorkflows;
    const auto& tools = run.options.Use().useTools;
    if (installed.empty() && tools.empty() && run.Stages.empty()) {
        log::Info("Starting purge all workflows and tools except the latest version");
        if (auto purged = pkg::Packages().remover.PurgeAll(); !purged) {
            log::Error("Purge error: %v", purged.error());
            return Exit::BadInput;
        }
    }
    log::Info("Starting purge for workflows");
    // What the run's stages and --install named is merged into one list of workflows to keep.
    if (auto purged = pkg::Packages().remover.PurgeWorkflowsExcept(MergeWorkflow(run.Stages, installed)); !purged) {
        log::Error("Purge error: %v", purged.error());
        return Exit::BadInput;
    }
    for (const auto& tool : tools) {
        log::Info("Starting purge for %q, will only keep version %q", tool.Name, tool.Version);
        if (auto purged = pkg::Packages().remover.PurgeToolExcept(tool); !purged) {
            log::Error("Purge error: %v", purged.error());
            return Exit::BadInput;
        }
    }
    // Reached only when the purges above succeeded, since each failure returns at once.
    TrimResultCache(pkg::Packages().BaseDir());
    log::Info("Purge completed successfully");
    return std::nullopt;
}

// With stages a@1, b@1 and installed a@2, b@1, the first pass merges a@1 and b@1. Then a@2 marks a
// as conflicting, b@1 is a plain duplicate, and the result is b@1 alone.
std::vector<WorkflowInfo> MergeWorkflow(const std::vector<WorkflowInfo>& stages,
                                        const std::vector<WorkflowInfo>& installed) {
    std::map<std::string, std::string> firstVersion;
    std::set<std::string> conflicting;
    std::vector<WorkflowInfo> merged;
    auto take = [&](const WorkflowInfo& wf) {
        // emplace leaves an existing entry alone, so later versions are compared with the first
        // one seen. Stages are taken first and therefore lead the result.
        auto [it, fresh] = firstVersion.emplace(wf.Name, wf.Version);
        if (fresh) {
            merged.push_back(wf);
        } else if (it->second != wf.Version) {
            log::Warn("Found multiple versions of workflow %q: %s, %s", wf.Name, it->second, wf.Version);
            conflicting.insert(wf.Name);
        }
    };
    for (const auto& wf : stages) take(wf);
    for (const auto& wf : installed) take(wf);
    // Erased only at the end, because the first version is already in the list when a second one
    // turns up.
    std::erase_if(merged, [&](const WorkflowInfo& wf) { return conflicting.contains(wf.Name); });
    return merged;
}

void InitializeDefaultLabel() {
    const char* env = std::getenv("OSTREL_DEFAULT_VERSION_LABEL");
    // A variable that is set but empty counts as unset.
    if (env != nullptr && *env != '\0') {
        log::Info("%q is set to %q, will use this if no version is specified", "OSTREL_DEFAULT_VERSION_LABEL", env);
        pkg::Packages().SetDefaultLabel(env);
    } else {
        pkg::Packages().SetDefaultLabel("latest");
    }
}

}  // namespace ostrel::cli
