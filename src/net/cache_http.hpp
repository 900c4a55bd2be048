// GET, HEAD, PUT and DELETE of whole small bodies, for a cache server: bounded
// time-outs, one extra request header, no redirects, peers verified as for downloads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::net {

struct CacheHttpOptions {
    std::string header;          // "Name: value"; empty for none
    long connectSeconds = 3;     // to open the connection
    long stallSeconds = 5;       // with less than one byte a second
    long transferSeconds = 120;  // for the whole request
};

// The body of a 200; nullopt for a 404. Any other status or failure is an error.
Result<std::optional<std::string>> CacheGet(const std::string& url, const CacheHttpOptions& options);
// True for a 200, false for a 404.
Result<bool> CacheHead(const std::string& url, const CacheHttpOptions& options);
// Succeeds on any 2xx.
Status CachePut(const std::string& url, std::string_view body, const CacheHttpOptions& options);
// Succeeds on any 2xx and on a 404.
Status CacheDelete(const std::string& url, const CacheHttpOptions& options);

}  // namespace ostrel::net
