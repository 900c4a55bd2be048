// How this run uses the result cache: mode, size cap, remote server and secret,
// set once by the command line before any adapter starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::result_cache {

enum class CacheMode { ReadWrite, Read, Off };

struct CacheSettings {
    CacheMode mode = CacheMode::ReadWrite;
    uint64_t maxBytes = uint64_t{2} << 30;
    std::string remoteUrl;     // empty: local only
    std::string remoteHeader;  // "Name: value", or a bare bearer token
    std::string secret;        // keys the HMAC of sensitive inputs; empty: they are not cached
};

// "read-write", "read" or "off".
Result<CacheMode> ParseCacheMode(std::string_view word);
// Bytes, with an optional K, M, G or T suffix (powers of 1024, "KiB"/"KB"/"K" alike).
Result<uint64_t> ParseByteSize(std::string_view text);

// The defaults with OSTREL_REMOTE_CACHE, OSTREL_REMOTE_CACHE_HEADER and OSTREL_CACHE_SECRET.
CacheSettings SettingsFromEnvironment();

// The process's settings; Set is called before adapters run, Get from their tasks.
void SetSettings(CacheSettings settings);
const CacheSettings& Settings();

}  // namespace ostrel::result_cache
