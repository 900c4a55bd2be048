// Installs one adapter version from a root registry into the cache named by
// OSTREL_CACHE_DIR, the way `--install` does for each adapter of a workflow:
// fetch, SHA-256 check, unpack. Used by bench/pkg_install.sh.
#include <cstdio>

#include "pkg/package_manager.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROOT_REGISTRY_URL ADAPTER_ID VERSION\n", argv[0]);
        return 2;
    }
    ostrel::pkg::PackageManager pm(ostrel::pkg::ProcessHost());
    auto st = pm.registries.Register(argv[1]);
    if (st) st = pm.registries.Load();
    if (st) st = pm.installer.InstallAdapter(argv[2], argv[3]);
    if (!st) {
        std::fprintf(stderr, "%s\n", st.error().text().c_str());
        return 1;
    }
    return 0;
}
