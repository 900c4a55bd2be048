// Masks a byte stream that arrives in chunks. A secret may be split across two
// chunks, so the bytes after the last line feed that could begin one (at most
// the longest secret less one byte) are held back until the next chunk or the
// end (no secret holds a line feed). Each byte is scanned once, whatever the
// stream holds; an occurrence still growing at the cut is masked at once and
// the bytes that extend it later are left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/secret_mask.hpp"

namespace ostrel::log {

class MaskedStream {
public:
    explicit MaskedStream(const SecretMask& secrets) : view_(secrets) {}

    // The bytes of the stream that are ready, masked: `chunk` itself while there
    // is nothing to mask. Valid until the next call.
    std::string_view Write(std::string_view chunk);
    // What is still held back, masked.
    std::string_view Finish();

private:
    // Moves the bytes before `final` (an offset into the stream) to ready_.
    void release(uint64_t final, std::string_view chunk, uint64_t chunkStart);
    void appendBytes(uint64_t from, uint64_t to, std::string_view chunk, uint64_t chunkStart);

    SecretView view_;
    const SecretMatcher* matcher_ = nullptr;
    uint32_t state_ = SecretMatcher::kStart;
    std::string held_;
    uint64_t released_ = 0;    // stream offset of held_'s first byte
    uint64_t total_ = 0;       // bytes seen
    std::vector<Span> spans_;  // stream offsets; the first may have begun before released_
    bool openMarked_ = false;  // the first span's "<HIDDEN>" is out already
    std::string ready_;
};

}  // namespace ostrel::log
