/*
 * Prints what the root registries offer, or the versions of one item. List takes the locks, loads
 * the roots and hands them to listAll or listOne; listOne has addDetails collect versions per
 * item, then sorts and prints them. Item registries are read from the cache only, so a missing one
 * ends in a hint to run --register, not in a download.
 */
#include "pkg/listing.hpp"

#include <algorithm>
#include <ostream>

#include "log/logger.hpp"
#include "pkg/path_component.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace ostrel::pkg {
namespace {

// Takes the groups by value because it sorts them and because groups[title] creates a missing
// entry. A title without names is therefore still printed, with nothing under it.
void displayNames(std::ostream& out, const std::vector<std::string>& titles,
                  std::map<std::string, std::vector<std::string>> groups) {
    for (const auto& title : titles) {
        out << title << ":\n";
        auto& names = groups[title];
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out << " - " << n << "\n";
    }
}

std::vector<std::string> labelsOf(const SubRegistry& reg, const std::string& version) {
    std::vector<std::string> out;
    for (const auto& [label, target] : reg.labels)
        if (target == version) out.push_back(label);
    return out;
}

// The empty string for an absent path is what makes listOne leave out the parentheses.
std::string installedStatus(const std::string& path) { return PathExists(path) ? "installed" : ""; }

}  // namespace

Status Listing::List(const std::vector<std::string>& args) {
    // Shared is enough, as listing changes nothing in the version folders it inspects.
    auto cacheLock = ctx_.LockCache(CacheLockMode::Shared);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    if (auto st = registries_.Load(); !st) return st;
    const auto roots = registries_.Loaded();
    if (roots.empty())
        return fail(
            "root registry file not found. Please run the --register command to setup ostrel-cli package manager");
    // Arguments after the first are ignored.
    if (!args.empty()) return listOne(roots, args.front());
    listAll(roots);
    return {};
}

void Listing::listAll(const std::vector<OstrelRegistry>& roots) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& reg : roots) {
        for (const auto& [name, url] : reg.tools) groups["Tools"].push_back(name);
        for (const auto& [name, url] : reg.workflows) groups["Workflows"].push_back(name);
    }
    displayNames(ctx_.host->Out(), {"Tools", "Workflows"}, std::move(groups));
}

Status Listing::listOne(const std::vector<OstrelRegistry>& roots, const std::string& rawName) {
    std::string name = LowerAscii(rawName);
    // A name that cannot be an item's folder is no item of any registry.
    if (auto st = CheckPathComponent("name", name); !st) return st;
    ListMap details;
    for (const auto& reg : roots) {
        if (reg.workflows.contains(name))
            if (auto st = addDetails(ItemKind::Workflow, name, details); !st) return st;
        // Not an alternative to the workflow check: a name that is both a workflow and a tool gets
        // the versions of both under one heading.
        if (reg.tools.contains(name))
            if (auto st = addDetails(ItemKind::Tool, name, details); !st) return st;
    }
    // An unknown name is logged as an error, yet the command still returns success.
    if (details.empty()) {
        log::Error("No %q found in registry\n", name);
        return {};
    }
    for (auto& [item, list] : details) {
        // The registry map hands versions over in its own key order, so they are put highest first
        // here by version number: 1.2.0, 1.9.0 and 1.10.0 come out as 1.10.0, 1.9.0, 1.2.0. The
        // "v" is added for the comparison alone and is not printed. Versions that compare equal
        // keep their order.
        std::stable_sort(list.begin(), list.end(), [](const ListDetails& a, const ListDetails& b) {
            return CompareSemver("v" + a.version, "v" + b.version) > 0;
        });
    }
    std::ostream& out = ctx_.host->Out();
    for (const auto& [item, list] : details) {
        out << item << "\n";
        for (const auto& d : list) {
            std::string labels;
            // Quoted labels are joined by single spaces, with no space before the first.
            for (const auto& l : d.labels) labels += (labels.empty() ? "" : " ") + Quote(l);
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

Status Listing::addDetails(ItemKind kind, const std::string& name, ListMap& out) {
    auto reg = registries_.Sub(kind, name, Fetch::CachedOnly);
    if (!reg)
        return fail(Sprintf("cannot find registry for %s %s. please run the `--register` command to download it", name,
                            KindName(kind)));
    for (const auto& [version, entry] : reg->versions) {
        auto dir = ctx_.layout.VersionDir(kind, name, version);
        if (!dir) return dir.error();
        // A workflow's folder exists from the moment its file is staged, so the folder proves
        // nothing and workflow.json is checked instead. A tool is unpacked elsewhere and renamed
        // into place whole, so its folder is proof enough.
        std::string path = kind == ItemKind::Workflow ? JoinPath(*dir, "workflow.json") : *dir;
        out[name].push_back(ListDetails{version, installedStatus(path), labelsOf(*reg, version)});
    }
    return {};
}

}  // namespace ostrel::pkg
