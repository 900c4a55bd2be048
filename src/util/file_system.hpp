// The file-system steps every module shares, as error values: whole-file reads,
// atomic replacement, directories, absolute paths and the operating system's
// error texts ("<op> <path>: <reason>", reason in lower case). A missing file or
// directory gives an error that wraps ErrNotExist().
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace ostrel {

// The error for a failed system call with `err` (an errno value).
Error OsError(std::string_view op, std::string_view path, int err);
bool IsNotExist(const Error& err);

Result<std::string> ReadWholeFile(const std::string& path);

// Writes all of `bytes` to `fd` (retrying short writes); `path` names the file in the error.
Status WriteAll(int fd, std::string_view bytes, std::string_view path);
enum class FinalLink { Refused, Followed };
// Reads `path` only when it is a regular file of at most `maxBytes` bytes; a
// symbolic link as its last component is refused unless `link` says Followed,
// and a pipe or device is not waited on. The errors name the path and what it
// is instead, or the size and the limit.
Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, FinalLink link = FinalLink::Refused);
// A state, workflow or registry file: a regular file (reached through links or
// not) within the data-file limit of the build.
Result<std::string> ReadDataFile(const std::string& path);

// Replaces `path` as a whole (see AtomicFile): the old file stays if anything fails.
Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0666);

struct DirEntry {
    std::string name;
    bool isDir = false;
};

// Entries in ascending name order, those whose name begins with "." left out.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Succeeds when the path exists (links followed).
Status CheckPath(const std::string& path);
bool PathExists(const std::string& path);

// Creates `path` and its missing parents; an existing directory is no error.
Status MakeDirs(const std::string& path, mode_t mode);
// Removes `path` and everything below it; a missing path is no error.
Status RemoveTree(const std::string& path);
// A new directory named `prefix` plus a unique suffix, created with `mode`.
Result<std::string> MakeUniqueDir(const std::string& prefix, mode_t mode);

// `path` made absolute against the working directory, lexically normalised,
// without a trailing separator.
Result<std::string> AbsolutePath(const std::string& path);

std::string JoinPath(const std::string& a, const std::string& b);
template <typename... Rest>
std::string JoinPath(const std::string& a, const std::string& b, const Rest&... rest) {
    return JoinPath(JoinPath(a, b), rest...);
}

// A file written under a temporary name beside its target and renamed over it by
// Commit after an fsync, so readers see the old file or the whole new one, never
// a part. The temporary file is removed if the object goes without a commit.
class AtomicFile {
public:
    // The directory of `path` must exist; `mode` applies before the creation mask.
    static Result<AtomicFile> Create(const std::string& path, mode_t mode = 0666);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    Status Write(std::string_view data);
    Status Commit();
    const std::string& TempPath() const { return temp_; }

private:
    AtomicFile(std::string path, std::string temp, int fd) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace ostrel
