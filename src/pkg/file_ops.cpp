/*
 * Wraps system and std::filesystem calls so that failures come back as error values. AtomicFile
 * has a fixed order of use: Create opens a uniquely named temporary file beside the target, Write
 * fills it, Commit closes and renames it, and the destructor removes what was not committed.
 * Create and MakeUniqueDir share one suffix generator and try again when a name is taken.
 */
#include "pkg/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/message.hpp"

namespace ostrel::pkg {

Error SystemError(const std::string& op, const std::string& path, int err) {
    std::string text = Sprintf("%s %s: %s", op, path, std::strerror(err));
    // Only ENOENT is wrapped, so IsNotExist is false for other failures, such as ENOTDIR from a
    // path that runs through a plain file.
    if (err == ENOENT) return Error(text, ErrNotExist());
    return Error(text);
}

bool IsNotExist(const Error& err) { return is(err, ErrNotExist()); }

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return fail(SystemError("open", path, errno));
    std::vector<DirEntry> out;
    while (dirent* d = readdir(dir)) {
        // This drops "." and ".." along with hidden names, so a directory holding only hidden
        // entries lists as empty.
        if (d->d_name[0] == '.') continue;
        DirEntry e{d->d_name, false};
        struct stat st {};
        // The type from readdir saves an lstat; some file systems report DT_UNKNOWN, and then
        // lstat decides. Links are not followed either way, so a link to a directory has isDir
        // false.
        if (d->d_type == DT_DIR) {
            e.isDir = true;
        } else if (d->d_type == DT_UNKNOWN && lstat(JoinPath(path, e.name).c_str(), &st) == 0) {
            e.isDir = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

Status CheckPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fail(SystemError("stat", path, errno));
    return {};
}

bool PathExists(const std::string& path) { return CheckPath(path).has_value(); }

Status MakeDirs(const std::string& path, mode_t mode) {
    std::string partial;
    size_t pos = 0;
    // Makes each leading part in turn: "/a/b" gives an empty part, which is skipped, then "/a",
    // then "/a/b".
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        // EEXIST is accepted because the part may be there already or be made by another process
        // meanwhile. It is also what a plain file gives, hence the check after the loop.
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return fail(SystemError("mkdir", partial, errno));
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fail(SystemError("mkdir", path, errno));
    if (!S_ISDIR(st.st_mode)) return fail(SystemError("mkdir", path, ENOTDIR));
    return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(SystemError("open", path, errno));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may overwrite errno.
            int err = errno;
            close(fd);
            return fail(SystemError("read", path, err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

Status RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(Sprintf("remove %s: %s", path, ec.message()));
    return {};
}

std::string JoinPath(const std::string& a, const std::string& b) {
    // An empty side adds no slash, so a bare file name in Create stays relative to the working
    // directory instead of landing in "/".
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

namespace {

// The process id separates processes, the counter separates calls within one, and the random part
// helps against names left behind by an earlier process with the same id. A result looks like
// "4711-0-52301".
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random{std::random_device{}()};
    return std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
}

}  // namespace

Result<std::string> MakeUniqueDir(const std::string& prefix, mode_t mode) {
    // Only a taken name is worth another try; other errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dir = prefix + uniqueSuffix();
        if (mkdir(dir.c_str(), mode) == 0) return dir;
        if (errno != EEXIST) return fail(SystemError("mkdir", dir, errno));
    }
    return fail(SystemError("mkdir", prefix, EEXIST));
}

Result<AtomicFile> AtomicFile::Create(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (!dir.empty())
        if (auto st = MakeDirs(dir, 0750); !st) return fail(st.error());
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems, and its leading dot keeps it out of ListDir.
    std::string base = JoinPath(dir, "." + std::filesystem::path(path).filename().string() + ".tmp-");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = base + uniqueSuffix();
        // 0666 before the creation mask, like every file the cache writes.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return AtomicFile(path, temp, fd);
        if (errno != EEXIST) return fail(SystemError("open", path, errno));
    }
    return fail(SystemError("open", path, EEXIST));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    // The source must give up both the descriptor and the name, or its destructor would close and
    // delete the file the new object now owns.
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

Status AtomicFile::Write(const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(SystemError("write", path_, errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Status AtomicFile::Commit() {
    // Closed before the rename, so that a write error reported only by close keeps the old target
    // in place. The descriptor is forgotten even on failure, so the destructor does not close it
    // twice; temp_ stays set, so the file is still removed.
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return fail(SystemError("close", path_, errno));
    if (rename(temp_.c_str(), path_.c_str()) != 0) return fail(SystemError("rename", path_, errno));
    // An empty name tells the destructor there is nothing left to delete.
    temp_.clear();
    return {};
}

}  // namespace ostrel::pkg
