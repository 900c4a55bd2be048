/*
 * Computes SHA-256 digests with libcrypto functions found at run time. Create loads the function
 * table once per process and starts a digest context, Update feeds it bytes, and HexDigest
 * finalises it and returns 64 hexadecimal digits. The context lives in a private Ctx, which keeps
 * OpenSSL types out of the header. Sha256Hex runs the whole sequence over one buffer.
 */
#include "net/sha256.hpp"

#include <openssl/evp.h>

#include "net/dynamic_library.hpp"

namespace ostrel::net {
namespace {

struct CryptoApi {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

Result<CryptoApi> resolve() {
    auto lib = DynamicLibrary::Open("libcrypto.so.3");
    if (!lib) return lib.error();
    CryptoApi api;
    for (auto st :
         {lib->Resolve("EVP_MD_CTX_new", api.md_ctx_new), lib->Resolve("EVP_MD_CTX_free", api.md_ctx_free),
          lib->Resolve("EVP_sha256", api.sha256), lib->Resolve("EVP_DigestInit_ex", api.digest_init),
          lib->Resolve("EVP_DigestUpdate", api.digest_update), lib->Resolve("EVP_DigestFinal_ex", api.digest_final)}) {
        if (!st) return st.error();
    }
    return api;
}

Result<const CryptoApi*> loadCrypto() { return LoadOnce<CryptoApi, resolve>(); }

}  // namespace

// Owns the digest context, together with the table needed to free it. Copying is deleted because
// two copies would free md twice.
struct Sha256::Ctx {
    Ctx(const CryptoApi* a, EVP_MD_CTX* m) : api(a), md(m) {}
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    ~Ctx() { api->md_ctx_free(md); }

    const CryptoApi* api;
    EVP_MD_CTX* md;
};

Result<Sha256> Sha256::Create() {
    auto api = loadCrypto();
    if (!api) return api.error();
    EVP_MD_CTX* md = (*api)->md_ctx_new();
    // The || keeps digest_init from being given a null context. No Ctx owns md yet, so a failed
    // start has to free it by hand.
    if (md == nullptr || (*api)->digest_init(md, (*api)->sha256(), nullptr) != 1) {
        if (md != nullptr) (*api)->md_ctx_free(md);
        return fail("cannot start a SHA-256 digest");
    }
    return Sha256(std::make_unique<Ctx>(*api, md));
}

Sha256::Sha256(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Ctx.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// A moved-from Sha256 has a null ctx_, so neither this nor HexDigest may be called on it.
void Sha256::Update(const void* data, size_t size) { ctx_->api->digest_update(ctx_->md, data, size); }

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ctx_->api->digest_final(ctx_->md, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High four bits first: byte 0x3f becomes '3', then 'f'.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
}

Result<std::string> Sha256Hex(std::string_view data) {
    auto h = Sha256::Create();
    if (!h) return h.error();
    h->Update(data.data(), data.size());
    return h->HexDigest();
}

}  // namespace ostrel::net
