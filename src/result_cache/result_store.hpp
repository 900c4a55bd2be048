// Where cached results live: blobs under their SHA-256 ("cas") and action records
// under their key ("ac"), in a local directory or on a cache server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::result_cache {

enum class BlobKind { Action, Content };

// "ac" or "cas": the directory (or URL path) of the kind.
std::string_view KindDir(BlobKind kind);

class ResultStore {
public:
    virtual ~ResultStore() = default;
    // nullopt when the store does not hold it.
    virtual Result<std::optional<std::string>> Get(BlobKind kind, const std::string& hex) = 0;
    virtual Status Put(BlobKind kind, const std::string& hex, std::string_view bytes) = 0;
    // Removes a blob that did not match its digest; a missing one is no error.
    virtual Status Remove(BlobKind kind, const std::string& hex) = 0;
    // For messages: the directory or the URL.
    virtual std::string Where() const = 0;
};

}  // namespace ostrel::result_cache
