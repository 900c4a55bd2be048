/*
 * Wraps POSIX file calls so that a failure comes back as an error value built by OsError, which
 * IsNotExist can later recognise as a missing path. Guarded reads open the file first, check the
 * open descriptor, and then hand it to readAndClose, which closes it on every way out. Replacing a
 * file runs through AtomicFile in the order Create, Write, Commit, and an object dropped before
 * that removes its temporary file. Temporary files and unique directories share one suffix
 * generator and try again when a name is taken.
 */
#include "util/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "util/message.hpp"

namespace ostrel {

// Only ENOENT wraps the sentinel, so a denied path is not taken for a missing one. For example,
// "open", "a.txt" and ENOENT give "open a.txt: no such file or directory".
Error OsError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::strerror(err);
    // tolower is undefined for negative values, which a plain char may hold, hence the inner cast.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    std::string text = Sprintf("%s %s: %s", op, path, reason);
    if (err == ENOENT) return Error(std::move(text), ErrNotExist());
    return Error(std::move(text));
}

bool IsNotExist(const Error& err) { return is(err, ErrNotExist()); }

namespace {

std::string_view kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

Error notRegular(const std::string& path, mode_t mode) {
    return Error(Sprintf("read %s: %s, not a regular file", path, kindOf(mode)));
}

Error tooLarge(const std::string& path, size_t maxBytes) {
    return Error(Sprintf("read %s: larger than the limit of %d bytes", path, maxBytes));
}

// Reads `fd` to its end and closes it; more than `maxBytes` fails.
Result<std::string> readAndClose(int fd, const std::string& path, size_t maxBytes) {
    std::string out;
    struct stat st {};
    // The size is only a hint that saves reallocations, capped at the limit. The loop below finds
    // the real length, and a failed fstat merely skips the hint.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(std::min(static_cast<size_t>(st.st_size), maxBytes));
    char buf[65536];
    // A placeholder: each break below assigns the real result first, so one close serves success
    // and failure alike.
    Result<std::string> result = fail("");
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = fail(OsError("read", path, errno));
            break;
        }
        if (n == 0) {
            result = std::move(out);
            break;
        }
        // A file may still grow while it is read.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            // The test comes before the append, so `out` never exceeds the limit. With a limit of
            // 10 and 8 bytes held, a read of 3 fails and a read of 2 passes.
            result = fail(tooLarge(path, maxBytes));
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return result;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(OsError("open", path, errno));
    return readAndClose(fd, path, std::string().max_size());
}

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, FinalLink link) {
    const int noFollow = link == FinalLink::Refused ? O_NOFOLLOW : 0;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first because the stat below may overwrite errno, and the reason the open failed
        // is what gets reported when the path is not of a wrong type.
        const int err = errno;
        struct stat st {};
        // A link (ELOOP) or a socket (ENXIO) is refused by the open itself.
        const int found = link == FinalLink::Refused ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
        if (found == 0 && !S_ISREG(st.st_mode)) {
            return fail(notRegular(path, st.st_mode));
        }
        return fail(OsError("open", path, err));
    }
    struct stat st {};
    // Asks the descriptor and not the path, so the file checked is the file read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(OsError("stat", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(notRegular(path, st.st_mode));
    }
    // Fails early, before a byte is read. The count in readAndClose still matters for files that
    // yield more than the size they report.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(tooLarge(path, maxBytes));
    }
    return readAndClose(fd, path, maxBytes);
}

Result<std::string> ReadDataFile(const std::string& path) {
    return ReadRegularFile(path, OSTREL_DATA_FILE_LIMIT, FinalLink::Followed);
}

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
    // With 10 bytes and a first write of 6, the next round writes the last 4. Empty input makes no
    // call and succeeds.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(OsError("write", path, errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
    auto file = AtomicFile::Create(path, mode);
    if (!file) return file.error();
    // On failure the uncommitted file goes out of scope here, which removes the temporary file;
    // the target was not touched.
    if (auto st = file->Write(content); !st) return st;
    return file->Commit();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(OsError("open", path, errno));
    std::vector<DirEntry> out;
    while (dirent* d = ::readdir(dir)) {
        // This also drops "." and "..", which readdir reports as entries.
        if (d->d_name[0] == '.') continue;
        DirEntry e{d->d_name, false};
        struct stat st {};
        // Some file systems do not fill in d_type, so lstat answers for them. Either way a link to
        // a directory does not count as a directory.
        if (d->d_type == DT_DIR) {
            e.isDir = true;
        } else if (d->d_type == DT_UNKNOWN && ::lstat(JoinPath(path, e.name).c_str(), &st) == 0) {
            e.isDir = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

Status CheckPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(OsError("stat", path, errno));
    return {};
}

// False means that stat failed for whatever reason, a denied parent as well as a missing path;
// CheckPath keeps the difference.
bool PathExists(const std::string& path) { return CheckPath(path).has_value(); }

Status MakeDirs(const std::string& path, mode_t mode) {
    // The usual case, a new folder in one that exists, or one there already, takes
    // one call: walking down from the root would lock every parent on the way.
    if (!path.empty()) {
        if (::mkdir(path.c_str(), mode) == 0) return {};
        struct stat st {};
        // EEXIST alone does not say that a directory is there. If something else is in the way,
        // the walk below finds and names it.
        if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    size_t pos = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b", and the empty one is skipped. An empty path
    // creates nothing and succeeds.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) == 0) continue;
        if (errno != EEXIST) return fail(OsError("mkdir", partial, errno));
        // The error names the part that is in the way, not the path below it.
        struct stat st {};
        if (::stat(partial.c_str(), &st) != 0) return fail(OsError("mkdir", partial, errno));
        if (!S_ISDIR(st.st_mode)) return fail(OsError("mkdir", partial, ENOTDIR));
    }
    return {};
}

Status RemoveTree(const std::string& path) {
    std::error_code ec;
    // A symbolic link is removed itself; what it points to stays.
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(OsError("remove", path, ec.value()));
    return {};
}

namespace {

std::string uniqueSuffix() {
    // The process id separates processes and the counter separates calls within one. The random
    // part makes a clash with a leftover of an earlier process of the same id unlikely, but not
    // impossible, so callers create exclusively and retry.
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random{std::random_device{}()};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
}

}  // namespace

Result<std::string> MakeUniqueDir(const std::string& prefix, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dir = prefix + uniqueSuffix();
        // mkdir is itself the test for a free name, so two callers cannot both get the same
        // directory.
        if (::mkdir(dir.c_str(), mode) == 0) return dir;
        if (errno != EEXIST) return fail(OsError("mkdir", dir, errno));
    }
    return fail(OsError("mkdir", prefix, EEXIST));
}

Result<std::string> AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return fail(OsError("abs", path, ec.value()));
    // Works on the text alone, without resolving links: "/a/b/../c/" becomes "/a/c/", and the loop
    // then trims it to "/a/c". A lone "/" stays.
    std::string text = abs.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t mode) {
    const std::filesystem::path target(path);
    // The temporary file sits beside its target because rename cannot cross file systems.
    // "dir/a.json" gives "dir/.a.json.tmp-" plus a suffix, and the leading dot hides it from
    // ListDir.
    const std::string base = JoinPath(target.parent_path().string(), "." + target.filename().string() + ".tmp-");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = base + uniqueSuffix();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return AtomicFile(path, std::move(temp), fd);
        if (errno != EEXIST) return fail(OsError("open", path, errno));
    }
    return fail(OsError("open", path, EEXIST));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    // The descriptor was only copied, so without this both objects would close it, and the emptied
    // name keeps the source from unlinking the file.
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFile::Write(std::string_view data) { return WriteAll(fd_, data, path_); }

Status AtomicFile::Commit() {
    // Without the fsync a crash after the rename could leave an empty file in
    // place of the old one.
    if (::fsync(fd_) != 0) return fail(OsError("write", path_, errno));
    const int rc = ::close(fd_);
    // Given up even when close failed: the number may already belong to another file, which the
    // destructor must not close.
    fd_ = -1;
    if (rc != 0) return fail(OsError("close", path_, errno));
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(OsError("rename", path_, errno));
    // The temporary name no longer exists, so the destructor has nothing to remove.
    temp_.clear();
    return {};
}

}  // namespace ostrel
