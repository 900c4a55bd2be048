#include "pkg/zip_payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "net/sha256.hpp"
#include "net/transfer_limits.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

constexpr uint8_t kOpsysUnix = 3;
constexpr uint8_t kOpsysMacOS = 19;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosReadOnly = 0x01;

// The components of a slash-separated path, "" and "." left out.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

// Components of `rel` resolved against `base` without leaving it; nullopt when
// ".." would climb above `base`.
std::optional<std::vector<std::string>> resolveInside(std::vector<std::string> base, const std::string& rel) {
    for (auto& part : splitPath(rel)) {
        if (part == "..") {
            if (base.empty()) return std::nullopt;
            base.pop_back();
            continue;
        }
        base.push_back(std::move(part));
    }
    return base;
}

std::string joinParts(const std::string& root, const std::vector<std::string>& parts, size_t count) {
    std::string out = root;
    for (size_t i = 0; i < count; ++i) out = JoinPath(out, parts[i]);
    return out;
}

// A link's target, followed step by step from the link's directory, must stay
// inside `root` and not pass through another link (which could lead anywhere).
bool linkTargetInside(const std::string& root, std::vector<std::string> parts, const std::string& target) {
    // symlink(2) ends the target at a NUL, so "..\0x" would be checked as one name and made as "..".
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
    const std::vector<std::string> comps = splitPath(target);
    for (size_t i = 0; i < comps.size(); ++i) {
        if (comps[i] == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(comps[i]);
        struct stat st {};
        if (i + 1 < comps.size() && lstat(joinParts(root, parts, parts.size()).c_str(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

// Syncs a folder or a file (`flags`), never reached through a link; 0 or the errno.
int syncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0) return errno;
    const int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err;
}

Status syncDirectory(const std::string& dir) {
    if (int err = syncPath(dir, O_DIRECTORY); err != 0) return fail(OsError("fsync", dir, err));
    return {};
}

// For files nobody may open: every file of the file system that holds `dir`.
Status syncFileSystem(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(OsError("open", dir, errno));
    const int err = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) return fail(OsError("syncfs", dir, err));
    return {};
}

// The kernel follows at most 40 links in one lookup.
constexpr int kMaxLinkExpansions = 40;

// Follows `target`, written in the directory `dir` (components below `root`),
// through every link of the finished tree, as a lookup would: each component
// that is a link is replaced by its own target. False when the walk climbs above
// `root`, meets an absolute target or loops.
bool resolvesInside(const std::string& root, std::vector<std::string> dir, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> pending = splitPath(target);
    std::reverse(pending.begin(), pending.end());
    int expansions = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == "..") {
            if (dir.empty()) return false;
            dir.pop_back();
            continue;
        }
        dir.push_back(std::move(part));
        // Every component before this one is a real directory (or missing), so
        // this looks at the entry itself.
        std::string path = joinParts(root, dir, dir.size());
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (++expansions > kMaxLinkExpansions) return false;
        std::string next(4096, '\0');
        ssize_t n = readlink(path.c_str(), next.data(), next.size());
        if (n <= 0 || static_cast<size_t>(n) >= next.size()) return false;
        next.resize(static_cast<size_t>(n));
        if (next[0] == '/') return false;
        dir.pop_back();
        auto more = splitPath(next);
        pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    return true;
}

// The unpacked tree as it will be renamed into place: every link, resolved
// through all the others, stays inside it; and its files and directories are on
// disk before the rename makes them the installed version.
Status checkAndSyncTree(const std::string& root) {
    std::error_code ec;
    std::vector<std::string> dirs = {root};
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            (it->is_directory(ec) ? dirs : files).push_back(it->path().string());
            continue;
        }
        const std::string rel = it->path().lexically_relative(root).string();
        char buf[4096];
        ssize_t n = readlink(it->path().c_str(), buf, sizeof buf);
        if (n < 0) return fail(OsError("readlink", it->path().string(), errno));
        std::string target(buf, static_cast<size_t>(n));
        auto parts = splitPath(rel);
        parts.pop_back();
        if (!resolvesInside(root, parts, target))
            return fail(Sprintf("zip entry %q: link target %q lies outside the target directory", rel, target));
    }
    if (ec) return fail(OsError("walk", root, ec.value()));
    bool unreadable = false;
    for (const auto& file : files) {
        const int err = syncPath(file, 0);
        // An archive may give a file no read permission for its owner.
        if (err == EACCES) unreadable = true;
        if (err != 0 && err != EACCES) return fail(OsError("fsync", file, err));
    }
    if (unreadable)
        if (auto st = syncFileSystem(root); !st) return st;
    for (const auto& dir : dirs) {
        if (auto st = syncDirectory(dir); !st) return st;
    }
    return {};
}

// An entry must not be written through a link unpacked earlier.
Status refuseLinkedPrefix(const std::string& root, const std::vector<std::string>& parts, size_t count,
                          const std::string& name) {
    for (size_t i = 1; i <= count; ++i) {
        struct stat st {};
        std::string p = joinParts(root, parts, i);
        if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(Sprintf("zip entry %q: refusing to write through the symbolic link %q", name, p));
    }
    return {};
}

struct EntryMode {
    enum Kind { File, Directory, Symlink } kind = File;
    mode_t perm = 0666;
};

EntryMode modeOf(const net::ZipEntry& e) {
    EntryMode m;
    if (e.opsys == kOpsysUnix || e.opsys == kOpsysMacOS) {
        mode_t mode = static_cast<mode_t>(e.attributes >> 16);
        if (S_ISDIR(mode)) m.kind = EntryMode::Directory;
        if (S_ISLNK(mode)) m.kind = EntryMode::Symlink;
        // Permission bits only: set-id bits from a download are not kept.
        m.perm = mode & 0777;
    } else {
        if (e.attributes & kDosDirectory) m.kind = EntryMode::Directory;
        m.perm = (e.attributes & kDosReadOnly) ? 0444 : 0666;
    }
    if (!e.name.empty() && e.name.back() == '/') m.kind = EntryMode::Directory;
    return m;
}

Status readAll(const net::ZipReader& zip, const net::ZipEntry& entry, std::string& out) {
    return zip.Read(entry, [&](std::string_view chunk) -> Status {
        out.append(chunk);
        if (out.size() > 4096) return fail(Sprintf("zip entry %q: link target too long", entry.name));
        return {};
    });
}

Status writeFile(const net::ZipReader& zip, const net::ZipEntry& entry, const std::string& dest, mode_t perm) {
    int fd = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd < 0) return fail(OsError("open", dest, errno));
    Status st = zip.Read(entry, [&](std::string_view chunk) { return WriteAll(fd, chunk, dest); });
    // Writing back starts now, while later entries unpack; the tree is synced at the end.
    if (st) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (close(fd) != 0 && st) st = fail(OsError("close", dest, errno));
    return st;
}

bool hasVisibleEntries(const std::string& dir) {
    auto entries = ListDir(dir);
    return entries && !entries->empty();
}

// Moves the complete unpacked tree into place. A version directory left without
// visible entries (not installed) is replaced; one that another process filled
// in the meantime is kept and this copy dropped.
Status moveIntoPlace(const std::string& unpacked, const std::string& targetDir) {
    if (rename(unpacked.c_str(), targetDir.c_str()) == 0) return {};
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) {
        if (hasVisibleEntries(targetDir)) return RemoveTree(unpacked);
        if (auto st = RemoveTree(targetDir); !st) return st;
        if (rename(unpacked.c_str(), targetDir.c_str()) == 0) return {};
        err = errno;
    }
    return fail(OsError("rename", targetDir, err));
}

}  // namespace

Status UnpackZipEntry(const net::ZipReader& zip, const net::ZipEntry& entry, const std::string& targetDir) {
    if (!entry.name.empty() && entry.name[0] == '/')
        return fail(Sprintf("zip entry %q: absolute names are not allowed", entry.name));
    auto parts = resolveInside({}, entry.name);
    if (!parts) return fail(Sprintf("zip entry %q: the path would lie outside the target directory", entry.name));
    EntryMode mode = modeOf(entry);
    std::string dest = joinParts(targetDir, *parts, parts->size());

    if (mode.kind == EntryMode::Directory) {
        if (auto st = refuseLinkedPrefix(targetDir, *parts, parts->size(), entry.name); !st) return st;
        return MakeDirs(dest, 0755);
    }
    if (parts->empty()) return fail(Sprintf("zip entry %q: not a file name", entry.name));
    if (auto st = refuseLinkedPrefix(targetDir, *parts, parts->size() - 1, entry.name); !st) return st;
    if (auto st = MakeDirs(joinParts(targetDir, *parts, parts->size() - 1), 0755); !st) return st;

    if (mode.kind == EntryMode::Symlink) {
        std::string target;
        if (auto st = readAll(zip, entry, target); !st) return st;
        std::vector<std::string> linkDir(parts->begin(), parts->end() - 1);
        if (!linkTargetInside(targetDir, linkDir, target))
            return fail(Sprintf("zip entry %q: link target %q lies outside the target directory", entry.name, target));
        if (symlink(target.c_str(), dest.c_str()) != 0) return fail(OsError("symlink", dest, errno));
        return {};
    }
    return writeFile(zip, entry, dest, mode.perm);
}

namespace {

// Bytes free for unprivileged use in `dir`.
Result<uint64_t> freeBytes(const std::string& dir) {
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) return fail(OsError("statvfs", dir, errno));
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace

Status CheckRoomToUnpack(const std::vector<net::ZipEntry>& entries, const std::string& url, const std::string& dir,
                         uint64_t limit) {
    uint64_t declared = 0;
    for (const auto& e : entries) declared = e.size > UINT64_MAX - declared ? UINT64_MAX : declared + e.size;
    if (declared > limit)
        return fail(Sprintf("the archive from %q unpacks to %s bytes, more than the limit of %s bytes", url,
                            std::to_string(declared), std::to_string(limit)));
    auto available = freeBytes(dir);
    if (!available) return available.error();
    if (declared > *available)
        return fail(Sprintf("the archive from %q unpacks to %s bytes, more than the %s bytes free in %q", url,
                            std::to_string(declared), std::to_string(*available), dir));
    return {};
}

Status UnpackZipArchive(const net::ZipReader& zip, const std::string& dir) {
    for (const auto& entry : zip.Entries()) {
        if (auto st = UnpackZipEntry(zip, entry, dir); !st) return st;
    }
    return checkAndSyncTree(dir);
}

Status InstallZipPayload(Fetcher& fetcher, const std::string& url, const std::string& targetDir,
                         const std::string& digest, uint64_t limit) {
    std::string versionsDir = std::filesystem::path(targetDir).parent_path().string();
    std::string version = std::filesystem::path(targetDir).filename().string();
    // The payload goes to a hidden temporary file next to the version directory,
    // hashed while it arrives; it is removed whatever happens.
    if (auto made = MakeDirs(versionsDir, 0750); !made) return made;
    // No payload larger than its archive may unpack to, nor than the disk holds.
    auto room = freeBytes(versionsDir);
    if (!room) return room.error();
    auto payload = AtomicFile::Create(JoinPath(versionsDir, "." + version + ".zip"));
    if (!payload) return payload.error();
    auto hash = net::Sha256::Create();
    if (!hash) return hash.error();
    auto fetched =
        fetcher.Get(url, net::LimitedSink(url, std::min<uint64_t>(*room, limit), [&](std::string_view chunk) {
                        hash->Update(chunk.data(), chunk.size());
                        return payload->Write(chunk);
                    }));
    if (!fetched) return fetched;
    if (hash->HexDigest() != digest)
        return fail(Sprintf("unable to verify the integrity of the downloaded file from %q", url));

    auto zip = net::ZipReader::Open(payload->TempPath());
    if (!zip) return zip.error();
    if (auto st = CheckRoomToUnpack(zip->Entries(), url, versionsDir, limit); !st) return st;
    auto unpacked = MakeUniqueDir(JoinPath(versionsDir, "." + version + ".unpack-"), 0755);
    if (!unpacked) return unpacked.error();
    if (auto st = UnpackZipArchive(*zip, *unpacked); !st) {
        (void)RemoveTree(*unpacked);
        return st;
    }
    if (auto st = moveIntoPlace(*unpacked, targetDir); !st) {
        (void)RemoveTree(*unpacked);
        return st;
    }
    return syncDirectory(versionsDir);
}

}  // namespace ostrel::pkg
