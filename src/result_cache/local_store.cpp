/*
 * Keeps each blob as one file, in a subdirectory chosen by its kind, with the file's modification
 * time serving as its last use. Reads, writes and removals build the path the same way and hold no
 * lock. Reads and repeated content writes both move that time forward.
 */
#include "result_cache/local_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_system.hpp"

namespace ostrel::result_cache {

std::string_view KindDir(BlobKind kind) { return kind == BlobKind::Action ? "ac" : "cas"; }

std::string LocalStore::pathOf(BlobKind kind, const std::string& hex) const {
    return JoinPath(dir_, std::string(KindDir(kind)), hex);
}

Result<std::optional<std::string>> LocalStore::Get(BlobKind kind, const std::string& hex) {
    const std::string path = pathOf(kind, hex);
    auto bytes = ReadWholeFile(path);
    if (!bytes) {
        // A missing file is a plain miss; other read errors go to the caller.
        if (IsNotExist(bytes.error())) return std::optional<std::string>();
        return bytes.error();
    }
    // The time trimming goes by: a blob in use is the last to go.
    (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return std::optional<std::string>(std::move(*bytes));
}

Status LocalStore::Put(BlobKind kind, const std::string& hex, std::string_view bytes) {
    const std::string path = pathOf(kind, hex);
    // Content under its digest never changes: a blob already there stays, fresher.
    if (kind == BlobKind::Content && ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0) return {};
    if (auto made = MakeDirs(JoinPath(dir_, std::string(KindDir(kind))), 0750); !made) return made;
    return WriteFileAtomically(path, bytes, 0640);
}

Status LocalStore::Remove(BlobKind kind, const std::string& hex) {
    const std::string path = pathOf(kind, hex);
    // ENOENT counts as success, since another run may have removed the file. Put leaves existing
    // content alone, so a damaged blob must go through here before a good one can take its place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(OsError("remove", path, errno));
    return {};
}

}  // namespace ostrel::result_cache
