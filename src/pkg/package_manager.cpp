/*
 * Wires the package manager's parts to one shared context, picks the cache directory, and keeps
 * the process-wide instance.
 */
#include "pkg/package_manager.hpp"

namespace ostrel::pkg {

PackageManager::PackageManager(std::shared_ptr<Host> host, std::shared_ptr<Fetcher> fetcher)
    : context(std::move(host), std::move(fetcher)), registries(context), installed(context.layout),
      installer(context, registries, installed), lookup(context, registries), remover(context, registries, installer),
      listing(context, registries), tools(context, registries, installer) {
    context.layout = CacheLayout::Resolve(*context.host, [](const std::string& dir) {
        // A directory passes this test only if its registries all read without error and there is
        // at least one.
        auto roots = RegistryCache::ReadRoots(dir);
        return roots && !roots->empty();
    });
}

PackageManager& Packages() {
    static PackageManager* instance = new PackageManager(ProcessHost());  // lives for the process
    return *instance;
}

}  // namespace ostrel::pkg
