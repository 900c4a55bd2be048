// The package options queued like other options: --install, --update, --use and
// --purge, and the helpers they share.
#pragma once

#include <vector>

#include "cli/startup_action.hpp"
#include "pkg/installer.hpp"
#include "store/workflow.hpp"

namespace ostrel::cli {

class InstallOption : public CLIOption {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override;
    int Priority() const override { return 2; }
    int Size() const override { return 1; }

    // What --install installed in this run, in order; --purge keeps these.
    std::vector<WorkflowInfo> installedWorkflows;
};

class UseOption : public CLIOption {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override;
    int Priority() const override { return 1; }
    int Size() const override { return 1; }

    // The tools named by --use <tool>[@<version>], in order; --purge keeps these versions.
    std::vector<ToolInfo> useTools;
};

class UpdateOption : public CLIOption {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override;
    int Priority() const override { return 2; }
    int Size() const override { return 0; }
};

class PurgeOption : public CLIOption {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override;
    int Priority() const override { return 3; }
    int Size() const override { return 0; }
};

// Installs one workflow; 1 on failure (a missing version is only a warning).
ExitCode TryToInstallWorkflow(const WorkflowInfo& workflow, pkg::WhenInstalled whenInstalled);

// The workflows to keep when purging: first version seen of each name, and no
// version at all of a name that was given with two different versions.
std::vector<WorkflowInfo> MergeWorkflow(const std::vector<WorkflowInfo>& stages,
                                        const std::vector<WorkflowInfo>& installed);

// Sets the package manager's default label from OSTREL_DEFAULT_VERSION_LABEL, else "latest".
void InitializeDefaultLabel();

}  // namespace ostrel::cli
