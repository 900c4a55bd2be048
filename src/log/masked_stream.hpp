// Masks a byte stream that arrives in chunks. A secret may be split across two
// chunks, so the bytes after the last line feed that could begin one are held
// back until the next chunk or the end (no secret holds a line feed).
#pragma once

#include <string>
#include <string_view>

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
    SecretView view_;
    std::string held_;
    std::string ready_;
};

}  // namespace ostrel::log
