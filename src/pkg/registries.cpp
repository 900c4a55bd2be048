/*
 * Keeps the root registries and the per-item sub-registries on disk and in memory. Root files are
 * downloaded, then read into registries_; their item lists give the URLs from which each item's
 * registry.json is fetched, parsed and kept in subRegistries_. Methods that use this state hold
 * mu_ and call one another while holding it, so it has to be re-entrant. Loading must come before
 * the calls that search registries_.
 */
#include <cstdlib>
#include <filesystem>

#include "log/logger.hpp"
#include "net/http_client.hpp"
#include "pkg/build_config.hpp"
#include "pkg/cache_lock.hpp"
#include "util/file_system.hpp"
#include "util/text.hpp"
#include "pkg/package_manager.hpp"
#include "pkg/path_component.hpp"
#include "pkg/registry_reader.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

// The extension is taken from the last dot and compared without regard to case, so "main.JSON"
// passes and "main.json.bak" does not.
bool hasJsonExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return LowerAscii(name.substr(dot)) == ".json";
}

const std::map<std::string, std::string>& itemsOfKind(const OstrelRegistry& r, const std::string& kind) {
    if (kind == "tool") return r.tools;
    if (kind == "adapter") return r.adapters;
    // Any kind other than "tool" and "adapter" ends up here, so callers have to check the kind
    // themselves.
    return r.workflows;
}

}  // namespace

Status PackageManager::_loadOstrelRegistries() {
    std::lock_guard lock(mu_);
    if (auto st = requireStarted(); !st) return st;
    if (auto st = MakeDirs(registriesDir_, 0750); !st) return st;
    // The list is rebuilt file by file, so an unreadable or malformed file fails the call and
    // leaves only the registries read before it.
    registries_.clear();
    auto entries = ListDir(registriesDir_);
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries) {
        if (e.isDir || !hasJsonExtension(e.name)) continue;
        std::string path = JoinPath(registriesDir_, e.name);
        auto bytes = ReadWholeFile(path);
        if (!bytes) return fail(bytes.error());
        OstrelRegistry reg;
        if (auto st = _readRegistry(*bytes, reg); !st)
            return fail(Sprintf("error loading registry %q: %s", path, st.error().text()));
        // refresh() downloads each root registry back to this path.
        reg.Path = path;
        registries_.push_back(std::move(reg));
    }
    return {};
}

Status PackageManager::_downloadFileToLocation(const std::string& url, const std::string& path) {
    // A reading operation may fetch a missing registry file: it writes alone.
    auto lock = CacheLock::Acquire(baseDir_, CacheLockMode::Exclusive);
    if (!lock) return fail(lock.error());
    // Written under a temporary name and renamed when complete: a failed fetch
    // never leaves a truncated file that later runs would read.
    if (auto made = MakeDirs(std::filesystem::path(path).parent_path().string(), 0750); !made) return made;
    auto file = AtomicFile::Create(path);
    if (!file) return fail(file.error());
    // The body is written chunk by chunk instead of being held in memory. A failed transfer
    // returns before Commit, which leaves the file at the target path as it was.
    auto st = net::HttpGet(url, [&](std::string_view chunk) { return file->Write(chunk); });
    if (!st) return st;
    return file->Commit();
}

Status PackageManager::_downloadRegistry(const std::string& url) {
    std::lock_guard lock(mu_);
    if (auto st = requireStarted(); !st) return st;
    auto cacheLock = CacheLock::Acquire(baseDir_, CacheLockMode::Exclusive);
    if (!cacheLock) return fail(cacheLock.error());
    auto body = net::HttpGetText(url);
    if (!body) return fail(body.error());
    // Parsed before anything is written, so a body that is not a registry leaves the folder
    // unchanged. What gets saved is the body as received, under the registry's own name, so a
    // registry of the same name is replaced.
    auto reg = ParseOstrelRegistry(*body);
    if (!reg) return fail(reg.error());
    if (!reg->name.empty())
        if (auto st = CheckPathComponent("registry name", reg->name); !st) return st;
    if (auto made = MakeDirs(registriesDir_, 0750); !made) return made;
    auto file = AtomicFile::Create(JoinPath(registriesDir_, reg->name + ".json"));
    if (!file) return fail(file.error());
    if (auto st = file->Write(*body); !st) return st;
    return file->Commit();
}

Status PackageManager::_downloadDefaultOstrelRegistry() {
    std::lock_guard lock(mu_);
    std::string url = kDefaultRegistryUrl;
    if (const char* env = std::getenv("OSTREL_REGISTRY_URL"); env != nullptr && *env != '\0') {
        log::Debug("%s: %q", "OSTREL_REGISTRY_URL", env);
        log::Info("%q is set, will download registry using this URL", "OSTREL_REGISTRY_URL");
        url = env;
    } else {
        log::Info("%q is not set, will download default registry", "OSTREL_REGISTRY_URL");
    }
    if (auto st = _downloadRegistry(url); !st) return fail(wrap(st.error(), "error downloading default registry"));
    // The download only writes a file; registries_ changes through this reload.
    return _loadOstrelRegistries();
}

Status PackageManager::ensureRootRegistry() {
    std::lock_guard lock(mu_);
    // This looks at memory, not at the disk. If _loadOstrelRegistries has not run first, the
    // default registry is downloaded even when its file is already there.
    if (!registries_.empty()) return {};
    log::Info("No existing registry found, will attempt to download default registry");
    return _downloadDefaultOstrelRegistry();
}

Status PackageManager::_refreshOstrelRegistries() {
    std::lock_guard lock(mu_);
    // The first result is kept even if it is a failure, so later calls neither download again nor
    // retry.
    if (!refreshResult_) refreshResult_ = refresh();
    return *refreshResult_;
}

// Works from the roots down: the root files are fetched and reloaded first, because the new ones
// may list other items or URLs. The first failure stops the run, and files already replaced stay
// replaced. The count covers both levels, so 2 roots with 3 and 4 items give 9.
Status PackageManager::refresh() {
    int count = 0;
    if (!registries_.empty()) {
        for (const auto& reg : registries_) {
            if (auto st = _downloadFileToLocation(reg.url, reg.Path); !st)
                return fail(Sprintf("Error updating %q registry: %s", reg.Path, st.error().text()));
            ++count;
        }
    } else {
        if (auto st = _downloadDefaultOstrelRegistry(); !st) return st;
        count = 1;
    }
    if (auto st = _loadOstrelRegistries(); !st) return st;
    // Without this, _getSubRegistry below would answer from memory and the files just downloaded
    // would not be parsed.
    for (auto& [kind, cache] : subRegistries_) cache.clear();
    for (const auto& reg : registries_) {
        for (const char* kind : {"adapter", "tool", "workflow"}) {
            for (const auto& [name, url] : itemsOfKind(reg, kind)) {
                auto dir = itemDir(kind, name);
                if (!dir) return fail(dir.error());
                std::string path = JoinPath(*dir, "registry.json");
                if (auto st = _downloadFileToLocation(url, path); !st)
                    return fail(Sprintf("error updating %q registry: %s", path, st.error().text()));
                // Reads the new file at once, so a malformed one fails the refresh and not some
                // later lookup.
                if (auto sub = _getSubRegistry(kind, name, false); !sub) return fail(sub.error());
                ++count;
            }
        }
    }
    log::Info("Updated %d registry files", count);
    return {};
}

// Looks in memory, then on disk, then, if install is set, at the URL in the root registries. A
// copy is returned, and only a registry that parsed is kept, so a failed call can be repeated.
Result<SubRegistry> PackageManager::_getSubRegistry(const std::string& kind, const std::string& name, bool install) {
    std::lock_guard lock(mu_);
    auto dir = itemDir(kind, name);
    if (!dir) return fail(dir.error());
    std::string path = JoinPath(*dir, "registry.json");
    auto& cache = subRegistries_[kind];
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    if (auto st = CheckPath(path); !st) {
        // Only a missing file leads to a download; one that exists but cannot be reached is
        // reported as an error.
        if (!install || !IsNotExist(st.error())) return fail(st.error());
        if (auto fetched = _installSubRegistry(kind, name, path); !fetched) return fail(fetched.error());
    }
    auto bytes = ReadWholeFile(path);
    if (!bytes) return fail(bytes.error());
    SubRegistry reg;
    if (auto st = _readRegistry(*bytes, reg); !st)
        return fail(Sprintf("error loading registry %q: %s", path, st.error().text()));
    cache[name] = reg;
    return reg;
}

Status PackageManager::_installSubRegistry(const std::string& kind, const std::string& name,
                                           const std::string& path) {
    std::lock_guard lock(mu_);
    if (registries_.empty()) return fail("no ostrel registry installed");
    // Called just for its check of the kind, since itemsOfKind would treat an unknown one as a
    // workflow.
    if (auto st = kindDir(kind); !st) return fail(st.error());
    for (const auto& reg : registries_) {
        for (const auto& [item, url] : itemsOfKind(reg, kind)) {
            // Only the registry's side is lowered, so name must already be in lower case: item
            // "Foo" is found as "foo" but not as "Foo". The first registry that lists it wins.
            if (LowerAscii(item) == name) return _downloadFileToLocation(url, path);
        }
    }
    return fail(Sprintf("no %s named %q in registries", kind, name));
}

}  // namespace ostrel::pkg
