/*
 * Moves whole files between disk and string through POSIX descriptors. Reads and writes that a
 * signal interrupts are repeated, and any other failure ends the transfer with an error that names
 * the operation, the path and the system's reason.
 */
#include "manager/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/message.hpp"

namespace ostrel {

namespace {

Error osError(const char* op, const std::string& path, int err) {
    std::string text = Sprintf("%s %s: %s", op, path, std::strerror(err));
    if (err == ENOENT) return Error(std::move(text), ErrNotExist());
    return Error(std::move(text));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(osError("open", path, errno));
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first, because close may overwrite it.
            const int err = errno;
            ::close(fd);
            return fail(osError("read", path, err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

Status WriteWholeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(osError("open", path, errno));
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(osError("write", path, err));
        }
        // write may take fewer bytes than offered: with 10 bytes and 4 written, the next round
        // starts at offset 4 and offers 6.
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides success too.
    if (::close(fd) != 0) return fail(osError("close", path, errno));
    return {};
}

}  // namespace ostrel
