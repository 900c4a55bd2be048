// The files that keep an adapter's raw standard output and standard error.
#pragma once

#include <string>
#include <string_view>

#include "log/masked_stream.hpp"
#include "log/secret_mask.hpp"
#include "util/error.hpp"

namespace ostrel::log {

// A file written as given except that the secrets are masked (no buffering of its
// own but the few bytes that may begin a secret); closed at the latest when destroyed.
class CaptureFile {
public:
    CaptureFile(int fd, std::string path, const SecretMask& secrets)
        : fd_(fd), path_(std::move(path)), masked_(secrets) {}
    CaptureFile(CaptureFile&& other) noexcept;
    CaptureFile& operator=(CaptureFile&& other) = delete;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile();

    const std::string& Path() const { return path_; }
    Status Write(std::string_view bytes);
    // Writes what is held back, then closes.
    Status Close();

private:
    Status writeAll(std::string_view bytes);

    int fd_;
    std::string path_;
    MaskedStream masked_;
};

struct CaptureFiles {
    CaptureFile out;
    CaptureFile err;
};

// Creates `dir` (0750, with parents) and in it "<stamp>-stdout" and "<stamp>-stderr"
// (0600: they may hold what the adapter was given), each beginning with `header`;
// the stamp is the local time now, e.g. 2024_Mar_05_14.07.09.
Result<CaptureFiles> CreateStdLogFiles(std::string_view header, const std::string& dir,
                                       const SecretMask& secrets = RunSecrets());

// "Tue, 05 Mar 2024 14:07:09 CET" -> "2024_Mar_05_14.07.09"; needs at least five words.
Result<std::string> FormatTimeStamp(std::string_view rfc1123);

}  // namespace ostrel::log
