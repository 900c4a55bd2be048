#include "log/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/file_system.hpp"
#include "util/link_refusal.hpp"

namespace ostrel::log {

namespace {

// Large enough that a burst of lines costs one system call per some hundred lines.
constexpr size_t kBufferSize = 64 * 1024;

class FdOutput final : public Output {
public:
    FdOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
        buffer_.reserve(kBufferSize);
    }
    ~FdOutput() override {
        (void)Flush();
        if (owned_) ::close(fd_);
    }

    Status Write(std::string_view bytes) override {
        std::lock_guard lock(mu_);
        if (buffer_.size() + bytes.size() <= kBufferSize) {
            buffer_.append(bytes);
            return {};
        }
        Status flushed = drain();
        if (!flushed) return flushed;
        if (bytes.size() >= kBufferSize) return writeAll(bytes);
        buffer_.append(bytes);
        return {};
    }

    Status Flush() override {
        std::lock_guard lock(mu_);
        return drain();
    }

private:
    // The buffer is emptied even when writing fails, so a broken sink cannot grow it.
    Status drain() {
        if (buffer_.empty()) return {};
        Status written = writeAll(buffer_);
        buffer_.clear();
        return written;
    }

    // Only the first failure is an error: every log line after it would report the
    // same cause (a full disk) again, and bury it.
    Status writeAll(std::string_view bytes) {
        if (gone_) return fail(ErrConsoleGone());
        Status written = WriteAll(fd_, bytes, name_);
        if (written) return {};
        if (readerGone()) {
            gone_ = true;
            return fail(ErrConsoleGone());
        }
        if (failed_) return {};
        failed_ = true;
        return written;
    }

    // The write end of a pipe whose reader closed it polls as an error.
    bool readerGone() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    }

    std::mutex mu_;
    int fd_;
    std::string name_;
    bool owned_;
    std::string buffer_;
    bool failed_ = false;
    bool gone_ = false;
};

}  // namespace

const Error& ErrConsoleGone() {
    static const Error err("the console went away");
    return err;
}

std::shared_ptr<Output> StandardOutput() {
    static const std::shared_ptr<Output> out = std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout", false);
    return out;
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

Result<std::shared_ptr<Output>> CreateFileOutput(const std::string& path) {
    // Never through a link; emptied only once it is open, so a run that cannot
    // open it leaves the last run's log as it was.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) return fail(LinkRefused(path));
    if (fd < 0) return fail(OsError("open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(OsError("truncate", path, err));
    }
    return std::make_shared<FdOutput>(fd, path, true);
}

}  // namespace ostrel::log
