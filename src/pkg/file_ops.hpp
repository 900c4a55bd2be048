// The file-system steps of the package cache, as error values. A missing file or
// directory gives an error that wraps ErrNotExist().
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel::pkg {

struct DirEntry {
    std::string name;
    bool isDir = false;
};

bool IsNotExist(const Error& err);

// Entries in ascending name order, those whose name begins with "." left out.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Succeeds when the path exists (links followed); a missing path wraps ErrNotExist().
Status CheckPath(const std::string& path);
bool PathExists(const std::string& path);

Status MakeDirs(const std::string& path, mode_t mode);
Result<std::string> ReadWholeFile(const std::string& path);
// Removes `path` and everything below it; a missing path is no error.
Status RemoveTree(const std::string& path);

// A new directory named `prefix` plus a unique suffix, created with `mode`.
Result<std::string> MakeUniqueDir(const std::string& prefix, mode_t mode);

std::string JoinPath(const std::string& a, const std::string& b);
template <typename... Rest>
std::string JoinPath(const std::string& a, const std::string& b, const Rest&... rest) {
    return JoinPath(JoinPath(a, b), rest...);
}

// An error for a failed system call: "<op> <path>: <reason>".
Error SystemError(const std::string& op, const std::string& path, int err);

// A file written under a temporary name in its final directory and renamed into
// place by Commit, so readers never see it half written. Removed if not committed.
class AtomicFile {
public:
    // Creates the directory (0750, with parents) and the temporary file (0666).
    static Result<AtomicFile> Create(const std::string& path);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    Status Write(const char* data, size_t size);
    Status Commit();
    const std::string& tempPath() const { return temp_; }

private:
    AtomicFile(std::string path, std::string temp, int fd) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace ostrel::pkg
