// Incremental SHA-256, so a payload is hashed while its bytes arrive. The digest
// code comes from libcrypto, opened on first use like the other network libraries.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::net {

class Sha256 {
public:
    // Fails when libcrypto cannot be loaded.
    static Result<Sha256> Create();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void Update(const void* data, size_t size);
    // Lowercase hexadecimal digest; the hasher is finished afterwards.
    std::string HexDigest();

private:
    struct Ctx;
    explicit Sha256(std::unique_ptr<Ctx> ctx);
    std::unique_ptr<Ctx> ctx_;
};

Result<std::string> Sha256Hex(std::string_view data);

}  // namespace ostrel::net
