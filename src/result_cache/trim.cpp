/*
 * Lists both kinds of stored files, sorts them together by modification time and unlinks from the
 * oldest until the total fits the cap. It relies on LocalStore refreshing that time whenever a
 * blob is used. No lock is held, so files may vanish during the work, and that is not an error.
 */
#include "result_cache/trim.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "result_cache/digests.hpp"
#include "result_cache/result_store.hpp"
#include "util/file_system.hpp"

namespace ostrel::result_cache {
namespace {

struct StoredFile {
    std::string path;
    uint64_t size = 0;
    timespec used{};
};

bool usedBefore(const StoredFile& a, const StoredFile& b) {
    if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
    if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
    // The path settles equal times, which keeps the order the same from one trim to the next.
    return a.path < b.path;
}

}  // namespace

Result<TrimReport> TrimStore(const std::string& dir, uint64_t maxBytes) {
    std::vector<StoredFile> files;
    TrimReport report;
    for (BlobKind kind : {BlobKind::Action, BlobKind::Content}) {
        const std::string sub = JoinPath(dir, std::string(KindDir(kind)));
        auto listed = ListDir(sub);
        if (!listed) {
            // A store that has not been written to yet has no such directory and counts as empty.
            if (IsNotExist(listed.error())) continue;
            return listed.error();
        }
        for (const auto& e : *listed) {
            // Temporary files of writers still at work are theirs to finish.
            if (e.isDir || !IsHexDigest(e.name)) continue;
            StoredFile f{JoinPath(sub, e.name), 0, {}};
            struct stat st {};
            if (::stat(f.path.c_str(), &st) != 0) continue;
            f.size = static_cast<uint64_t>(st.st_size);
            f.used = st.st_mtim;
            report.keptBytes += f.size;
            files.push_back(std::move(f));
        }
    }
    std::sort(files.begin(), files.end(), usedBefore);
    for (const auto& f : files) {
        // With files of 5, 4 and 3 bytes, oldest first, and a cap of 8, the total of 12 drops to 7
        // after the first removal and the loop stops.
        if (report.keptBytes <= maxBytes) break;
        if (::unlink(f.path.c_str()) != 0 && errno != ENOENT) return fail(OsError("remove", f.path, errno));
        // A file that was already gone is counted as removed too, since its size was in the total.
        report.keptBytes -= f.size;
        report.removedBytes += f.size;
        ++report.removedFiles;
    }
    return report;
}

}  // namespace ostrel::result_cache
