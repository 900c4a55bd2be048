#include <algorithm>
#include <ostream>

#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "util/text.hpp"
#include "pkg/package_manager.hpp"
#include "util/message.hpp"
#include "util/semver.hpp"

namespace ostrel::pkg {
namespace {

void displayNames(std::ostream& out, const std::vector<std::string>& titles,
                  std::map<std::string, std::vector<std::string>> groups) {
    for (const auto& title : titles) {
        out << title << ":\n";
        auto& names = groups[title];
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out << " - " << n << "\n";
    }
}

std::vector<std::string> _getLabelsForVersion(const SubRegistry& reg, const std::string& version) {
    std::vector<std::string> out;
    for (const auto& [label, target] : reg.labels)
        if (target == version) out.push_back(label);
    return out;
}

std::string _getStatus(const std::string& path) { return PathExists(path) ? "installed" : ""; }

}  // namespace

Status PackageManager::listWorkflowAndTool(const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    if (auto st = _loadOstrelRegistries(); !st) return st;
    if (registries_.empty())
        return fail(
            "root registry file not found. Please run the --register command to setup ostrel-cli package manager");
    if (!args.empty()) return _listSingleWorkflowAndTool(args.front());
    _listAllWorkflowAndTools();
    return {};
}

void PackageManager::_listAllWorkflowAndTools() {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& reg : registries_) {
        for (const auto& [name, url] : reg.tools) groups["Tools"].push_back(name);
        for (const auto& [name, url] : reg.workflows) groups["Workflows"].push_back(name);
    }
    displayNames(host_->Out(), {"Tools", "Workflows"}, std::move(groups));
}

Status PackageManager::_listSingleWorkflowAndTool(const std::string& rawName) {
    std::string name = LowerAscii(rawName);
    ListMap details;
    for (const auto& reg : registries_) {
        if (reg.workflows.contains(name))
            if (auto st = _updateListDetails("workflow", name, details); !st) return st;
        if (reg.tools.contains(name))
            if (auto st = _updateListDetails("tool", name, details); !st) return st;
    }
    if (details.empty()) {
        log::Error("No %q found in registry\n", name);
        return {};
    }
    for (auto& [item, list] : details) {
        std::stable_sort(list.begin(), list.end(), [](const ListDetails& a, const ListDetails& b) {
            return CompareSemver("v" + a.version, "v" + b.version) > 0;
        });
    }
    std::ostream& out = host_->Out();
    for (const auto& [item, list] : details) {
        out << item << "\n";
        for (const auto& d : list) {
            std::string labels;
            for (const auto& l : d.labels) labels += (labels.empty() ? "" : " ") + quote(l);
            if (!d.status.empty())
                out << Sprintf(" - %s (%s) %s\n", d.version, d.status, labels);
            else if (!labels.empty())
                out << Sprintf(" - %s %s\n", d.version, labels);
            else
                out << Sprintf(" - %s\n", d.version);
        }
    }
    return {};
}

Status PackageManager::_updateListDetails(const std::string& kind, const std::string& name, ListMap& out) {
    auto reg = _getSubRegistry(kind, name, false);
    if (!reg)
        return fail(Sprintf("cannot find registry for %s %s. please run the `--register` command to download it", name,
                            kind));
    for (const auto& [version, entry] : reg->versions) {
        auto dir = versionDir(kind, name, version);
        if (!dir) return fail(dir.error());
        std::string path = kind == "workflow" ? JoinPath(*dir, "workflow.json") : *dir;
        out[name].push_back(ListDetails{version, _getStatus(path), _getLabelsForVersion(*reg, version)});
    }
    return {};
}

}  // namespace ostrel::pkg
