/*
 * Creates the pair of capture files for one adapter run and writes the adapter's raw output to
 * them with secrets masked. The directory is prepared first, then a name is sought that is free
 * for both files, and each file gets its header through the same masked path as later output.
 * Masking may hold back some bytes, so a file is complete only after it has been closed.
 */
#include "log/capture_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "log/time_format.hpp"
#include "util/file_system.hpp"
#include "util/link_refusal.hpp"
#include "util/message.hpp"

namespace ostrel::log {

namespace {

// mkdir -p with `mode` for each directory made; an existing directory is fine.
Status makeDirectories(const std::string& dir, mode_t mode) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(OsError("mkdir", dir, ENOTDIR));
    }
    // Parents are made first, by recursion that ends at an existing directory, at a name without a
    // slash or at the root. With a trailing slash, "a/b/" makes "a/b" as its parent, and the last
    // mkdir then meets EEXIST, which is accepted.
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string parent = dir.substr(0, slash);
        Status made = makeDirectories(parent, mode);
        if (!made) return made;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(OsError("mkdir", dir, errno));
    return {};
}

// A new file beginning with `header`; nullopt when `path` exists already.
std::optional<Result<CaptureFile>> createWithHeader(const std::string& path, std::string_view header,
                                                    const SecretMask& secrets) {
    // O_EXCL makes the check and the creation one step, so two runs can never both get the same
    // name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return std::nullopt;
    if (fd < 0) return fail(OsError("open", path, errno));
    // The object owns the descriptor from here on, so the early return below closes it too.
    CaptureFile file(fd, path, secrets);
    Status written = file.Write(header);
    if (!written) return written.error();
    return file;
}

}  // namespace

CaptureFile::CaptureFile(CaptureFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), masked_(std::move(other.masked_)) {
    // Without this the destructor of the moved-from object would close the descriptor that the new
    // one uses.
    other.fd_ = -1;
}

CaptureFile::~CaptureFile() { (void)Close(); }

Status CaptureFile::Write(std::string_view bytes) {
    if (fd_ < 0) return fail(OsError("write", path_, EBADF));
    return writeAll(masked_.Write(bytes));
}

Status CaptureFile::writeAll(std::string_view bytes) { return WriteAll(fd_, bytes, path_); }

Status CaptureFile::Close() {
    if (fd_ < 0) return {};
    // The held-back bytes have to go out while the descriptor is still open. It is then marked
    // closed before close() is called, so a second Close does nothing and returns success. If both
    // steps fail, the write error is the one returned.
    Status rest = writeAll(masked_.Finish());
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && rest) return fail(OsError("close", path_, errno));
    return rest;
}

Result<std::string> FormatTimeStamp(std::string_view rfc1123) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < rfc1123.size()) {
        while (i < rfc1123.size() && std::isspace(static_cast<unsigned char>(rfc1123[i]))) ++i;
        size_t start = i;
        while (i < rfc1123.size() && !std::isspace(static_cast<unsigned char>(rfc1123[i]))) ++i;
        if (i > start) words.push_back(rfc1123.substr(start, i - start));
    }
    // The words of "Tue, 05 Mar 2024 14:07:09 CET" are numbered from 0: day 1, month 2, year 3,
    // clock 4. The zone is not used, so five words are enough.
    if (words.size() < 5) return fail(Sprintf("invalid time stamp %q", rfc1123));
    std::string clock(words[4]);
    for (char& c : clock) {
        if (c == ':') c = '.';
    }
    return Sprintf("%s_%s_%s_%s", words[3], words[2], words[1], clock);
}

Result<CaptureFiles> CreateStdLogFiles(std::string_view header, const std::string& dir, const SecretMask& secrets) {
    Result<std::string> stamp = FormatTimeStamp(FormatRFC1123(std::chrono::system_clock::now()));
    if (!stamp) return stamp.error();
    // Checked before anything is created under `dir`.
    if (auto linked = RefuseSymbolicLink(dir); !linked) return linked.error();
    Status made = makeDirectories(dir, 0750);
    if (!made) return made.error();
    std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    // Runs within one second share the stamp: a counter after it keeps each
    // run's files ("<stamp>-1-stdout"), never overwriting an earlier one.
    for (int counter = 0;; ++counter) {
        const std::string prefix = base + (counter == 0 ? *stamp : Sprintf("%s-%d", *stamp, counter));
        auto out = createWithHeader(prefix + "-stdout", header, secrets);
        // An empty optional means the name is taken and the next counter is tried; a real error
        // ends the search, or the loop would go on forever.
        if (!out) continue;
        if (!*out) return out->error();
        auto err = createWithHeader(prefix + "-stderr", header, secrets);
        // The name is free for standard output but taken for standard error. The file just made is
        // removed, so both files of a run always carry the same counter.
        if (!err) {
            (void)(*out)->Close();
            ::unlink((*out)->Path().c_str());
            continue;
        }
        if (!*err) return err->error();
        return CaptureFiles{std::move(**out), std::move(**err)};
    }
}

}  // namespace ostrel::log
