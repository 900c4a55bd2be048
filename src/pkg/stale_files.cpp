/*
 * Clears a cache directory of temporary entries whose writing process has gone. RemoveStaleFiles
 * visits the fixed places where such entries can lie and sweeps each one; the sweep takes the
 * process id out of the name and deletes the entry if that process no longer runs. Entries whose
 * names don't fit the pattern are left alone.
 */
#include "pkg/stale_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "log/logger.hpp"
#include "pkg/item_kind.hpp"
#include "util/file_system.hpp"

namespace ostrel::pkg {
namespace {

namespace fs = std::filesystem;

// Signal 0 delivers nothing and just tests for the process; EPERM means it exists but may not be
// signalled. A reused id counts as running, so the entry stays.
bool processRuns(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Collects the paths first so that deleting doesn't disturb the iteration. A missing or unreadable
// directory gives an empty list.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

bool isDir(const fs::path& p) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a directory isn't entered.
    return fs::is_directory(fs::symlink_status(p, ec));
}

// Removes the stale temporary entries directly in `dir`; how many there were.
Result<int> sweep(const fs::path& dir) {
    int removed = 0;
    for (const auto& entry : entries(dir)) {
        auto owner = TemporaryNameOwner(entry.filename().string());
        if (!owner || processRuns(*owner)) continue;
        log::Debug("removing %q, left by process %d", entry.string(), *owner);
        if (auto st = RemoveTree(entry.string()); !st) return st.error();
        ++removed;
    }
    return removed;
}

}  // namespace

std::optional<pid_t> TemporaryNameOwner(const std::string& name) {
    if (!name.starts_with(".")) return std::nullopt;
    for (const char* marker : {".tmp-", ".unpack-"}) {
        auto at = name.rfind(marker);
        // At 0 the marker is the start of the name, leaving no item name before it.
        if (at == std::string::npos || at == 0) continue;
        const char* digits = name.data() + at + std::char_traits<char>::length(marker);
        const char* end = name.data() + name.size();
        pid_t pid = 0;
        auto [rest, ec] = std::from_chars(digits, end, pid);
        // ".foo.tmp-123-x" has its marker at 4 and yields 123. Overflow, no digits, no "-" after
        // them, or an id below 1 is rejected; kill treats such ids as process groups.
        if (ec == std::errc() && rest != digits && rest < end && *rest == '-' && pid > 0) return pid;
    }
    return std::nullopt;
}

Status RemoveStaleFiles(const std::string& cacheDir) {
    const fs::path base(cacheDir);
    if (auto st = sweep(base / "registries"); !st) return st.error();
    for (ItemKind kind : kItemKinds) {
        for (const auto& item : entries(base / (std::string(KindName(kind)) + "s"))) {
            if (!isDir(item)) continue;
            const fs::path versions = item / "versions";
            for (const auto& dir : {item, versions})
                if (auto st = sweep(dir); !st) return st.error();
            if (kind != ItemKind::Workflow) continue;
            // A workflow file is staged inside its version folder.
            for (const auto& version : entries(versions)) {
                if (!isDir(version)) continue;
                auto removed = sweep(version);
                if (!removed) return removed.error();
                std::error_code ec;
                // Only a folder this sweep took something from is a candidate, so one that was
                // already empty stays. Failure to remove it is ignored.
                if (*removed > 0 && fs::is_empty(version, ec) && !ec) fs::remove(version, ec);
            }
        }
    }
    return {};
}

}  // namespace ostrel::pkg
