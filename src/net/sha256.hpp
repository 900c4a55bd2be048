// Incremental SHA-256, so a payload is hashed while its bytes arrive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::net {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    // Lowercase hexadecimal digest; the hasher is finished afterwards.
    std::string HexDigest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

std::string Sha256Hex(std::string_view data);

}  // namespace ostrel::net
