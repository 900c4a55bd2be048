// Splits a byte stream into lines for a handler; each line keeps its line feed.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log/entry.hpp"
#include "log/masked_stream.hpp"

namespace ostrel::log {

// `read`: when the chunk that ends the line was read. The lines of one chunk
// arrived together, and one clock reading for them all keeps it off each line.
using LogHandler = std::function<void(std::string_view line, const Timestamp& read)>;

// An unfinished line longer than this is handed on in pieces of this size, so
// a stream without line feeds costs bounded memory.
inline constexpr size_t kLongestLine = size_t{1} << 20;

class LogWriter {
public:
    // The pieces of an overlong line are masked with `secrets` as one stream
    // first, so a secret across a cut is hidden too.
    explicit LogWriter(LogHandler handler, const SecretMask* secrets = nullptr)
        : handler_(std::move(handler)), secrets_(secrets) {}

    // Any chunk of the stream; complete lines go to the handler at once, in order.
    // Returns the chunk's length.
    size_t Write(std::string_view bytes);
    // Hands on the last line, without a line feed of its own, with one added.
    void Flush();

private:
    void appendUnfinished(std::string_view bytes, const Timestamp& read);
    void feedLong(std::string_view bytes, const Timestamp& read);
    void handPieces(bool all, const Timestamp& read);

    std::mutex mu_;
    std::string buffer_;
    LogHandler handler_;
    const SecretMask* secrets_;
    // While an overlong line goes on: its masked bytes not yet handed on.
    std::optional<MaskedStream> long_;
    std::string piece_;
    size_t longInput_ = 0;  // bytes fed since a piece was last handed on
};

}  // namespace ostrel::log
