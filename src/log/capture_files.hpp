// The files that keep an adapter's raw standard output and standard error.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::log {

// A file written as given (no buffering of its own); closed at the latest when destroyed.
class CaptureFile {
public:
    CaptureFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    CaptureFile(CaptureFile&& other) noexcept;
    CaptureFile& operator=(CaptureFile&& other) = delete;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile();

    const std::string& path() const { return path_; }
    Status Write(std::string_view bytes);
    Status Close();

private:
    int fd_;
    std::string path_;
};

struct CaptureFiles {
    CaptureFile out;
    CaptureFile err;
};

// Creates `dir` (0750, with parents) and in it "<stamp>-stdout" and "<stamp>-stderr",
// each beginning with `header`; the stamp is the local time now, e.g. 2024_Mar_05_14.07.09.
Result<CaptureFiles> CreateStdLogFiles(std::string_view header, const std::string& dir);

// "Tue, 05 Mar 2024 14:07:09 CET" -> "2024_Mar_05_14.07.09"; needs at least five words.
Result<std::string> formatTimeStamp(std::string_view rfc1123);

}  // namespace ostrel::log
