#include "log/line_writer.hpp"

#include "log/logger.hpp"

namespace ostrel::log {

size_t LogWriter::Write(std::string_view bytes) {
    // The lines of one chunk reach the log outputs with one flush at the end.
    DeferredFlush batch;
    std::lock_guard lock(mu_);
    size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        buffer_.append(bytes);
        return bytes.size();
    }
    size_t start = 0;
    if (!buffer_.empty()) {
        buffer_.append(bytes.substr(0, newline + 1));
        handler_(buffer_);
        start = newline + 1;
        newline = bytes.find('\n', start);
    }
    // Complete lines go straight from the chunk, without copying.
    while (newline != std::string_view::npos) {
        handler_(bytes.substr(start, newline + 1 - start));
        start = newline + 1;
        newline = bytes.find('\n', start);
    }
    buffer_.assign(bytes.substr(start));
    return bytes.size();
}

void LogWriter::Flush() {
    DeferredFlush batch;
    std::lock_guard lock(mu_);
    if (buffer_.empty()) return;
    buffer_.push_back('\n');
    handler_(buffer_);
    buffer_.clear();
}

}  // namespace ostrel::log
