#include "pkg/entry_removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_system.hpp"

namespace ostrel::pkg {

Status RemoveVersionDir(const CacheLayout& layout, ItemKind kind, const std::string& name, const std::string& version) {
    auto top = layout.KindDir(kind);
    if (!top) return top.error();
    // Checked only to refuse names that are not one component.
    if (auto dir = layout.VersionDir(kind, name, version); !dir) return dir.error();
    std::string path = *top;
    const std::string levels[] = {name, "versions", version};
    for (const auto& level : levels) {
        path = JoinPath(path, level);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return fail(OsError("lstat", path, errno));
        }
        if (S_ISLNK(st.st_mode)) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(OsError("remove", path, errno));
            return {};
        }
    }
    // Below the version directory nothing is followed: links there are removed as links.
    return RemoveTree(path);
}

}  // namespace ostrel::pkg
