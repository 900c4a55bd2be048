// Splits a byte stream into lines for a handler; each line keeps its line feed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel::log {

using LogHandler = std::function<void(std::string_view line)>;

class LogWriter {
public:
    explicit LogWriter(LogHandler handler) : handler_(std::move(handler)) {}

    // Any chunk of the stream; complete lines go to the handler at once, in order.
    // Returns the chunk's length.
    size_t Write(std::string_view bytes);
    // Hands on the last line, without a line feed of its own, with one added.
    void Flush();

private:
    std::mutex mu_;
    std::string buffer_;
    LogHandler handler_;
};

}  // namespace ostrel::log
