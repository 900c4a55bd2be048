// The digests the result cache keys on and names its blobs by: of bytes, of a
// file, of a directory tree, and the keyed digest of a sensitive value.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::result_cache {

// Lowercase hexadecimal SHA-256.
Result<std::string> BytesDigest(std::string_view bytes);
Result<std::string> FileDigest(const std::string& path);
// Over each regular file below `dir` in path order: its relative path, whether it
// is executable, and its digest; links by their target text.
Result<std::string> TreeDigest(const std::string& dir);
// HMAC-SHA-256 (RFC 2104) of `data` under `key`, in hexadecimal.
Result<std::string> HmacSha256Hex(std::string_view key, std::string_view data);

bool IsHexDigest(std::string_view text);

}  // namespace ostrel::result_cache
