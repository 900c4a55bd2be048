/*
 * Splits chunks into handler calls, one per complete line, and keeps an unfinished tail in buffer_
 * for the next chunk. A tail that would pass kLongestLine moves into a MaskedStream instead, whose
 * output gathers in piece_ and leaves in pieces until a line feed or Flush ends the line. Between
 * calls, at most one of buffer_ and long_ holds an unfinished line. The handler runs with mu_
 * held, so it must not call back into the same writer.
 */
#include "log/line_writer.hpp"

#include "log/logger.hpp"

namespace ostrel::log {

namespace {

const SecretMask& noSecrets() {
    static const SecretMask* none = new SecretMask();
    return *none;
}

}  // namespace

size_t LogWriter::Write(std::string_view bytes) {
    // The lines of one chunk reach the log outputs with one flush at the end.
    DeferredFlush batch;
    const Timestamp read = Timestamp::Now();
    std::lock_guard lock(mu_);
    size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        appendUnfinished(bytes, read);
        return bytes.size();
    }
    size_t start = 0;
    // The line feed ends the overlong line, so its last pieces must go out before any later line
    // of this chunk.
    if (long_) {
        feedLong(bytes.substr(0, newline + 1), read);
        piece_.append(long_->Finish());
        long_.reset();
        handPieces(true, read);
        // Swapping with an empty string gives the memory back; clear() would keep the capacity.
        std::string().swap(piece_);
        longInput_ = 0;
        start = newline + 1;
        newline = bytes.find('\n', start);
    } else if (!buffer_.empty()) {
        buffer_.append(bytes.substr(0, newline + 1));
        handler_(buffer_, read);
        buffer_.clear();
        start = newline + 1;
        newline = bytes.find('\n', start);
    }
    // Complete lines go straight from the chunk, without copying.
    while (newline != std::string_view::npos) {
        handler_(bytes.substr(start, newline + 1 - start), read);
        start = newline + 1;
        newline = bytes.find('\n', start);
    }
    // After a final line feed, start equals bytes.size() and the tail is empty.
    appendUnfinished(bytes.substr(start), read);
    return bytes.size();
}

void LogWriter::Flush() {
    DeferredFlush batch;
    const Timestamp read = Timestamp::Now();
    std::lock_guard lock(mu_);
    if (long_) {
        piece_.append(long_->Finish());
        long_.reset();
        piece_.push_back('\n');
        handPieces(true, read);
        std::string().swap(piece_);
        longInput_ = 0;
        return;
    }
    if (buffer_.empty()) return;
    buffer_.push_back('\n');
    handler_(buffer_, read);
    buffer_.clear();
}

void LogWriter::appendUnfinished(std::string_view bytes, const Timestamp& read) {
    if (long_) {
        feedLong(bytes, read);
        return;
    }
    // With 1048570 bytes buffered, 6 more still fit; a seventh starts the long mode.
    if (buffer_.size() + bytes.size() <= kLongestLine) {
        buffer_.append(bytes);
        return;
    }
    long_.emplace(secrets_ != nullptr ? *secrets_ : noSecrets());
    // The buffered bytes come first in the stream, and buffer_ may be emptied only after they are
    // fed.
    feedLong(buffer_, read);
    std::string().swap(buffer_);
    feedLong(bytes, read);
}

void LogWriter::feedLong(std::string_view bytes, const Timestamp& read) {
    piece_.append(long_->Write(bytes));
    longInput_ += bytes.size();
    // What is ready goes on at each limit's worth of input, even when masking
    // has made it short.
    const bool due = longInput_ >= kLongestLine;
    if (due) longInput_ = 0;
    handPieces(due, read);
}

// Without `all`, only full pieces leave: of 2.5 MiB, two pieces of 1 MiB go and the rest waits;
// with `all`, it follows as a third.
void LogWriter::handPieces(bool all, const Timestamp& read) {
    size_t at = 0;
    while (piece_.size() - at >= kLongestLine || (all && at < piece_.size())) {
        const size_t length = std::min(kLongestLine, piece_.size() - at);
        handler_(std::string_view(piece_).substr(at, length), read);
        at += length;
    }
    piece_.erase(0, at);
}

}  // namespace ostrel::log
