// Reason phrases for HTTP status codes, for responses that carry none (HTTP/2).
#pragma once

#include <string>

namespace ostrel::net {

// "404 Not Found"; just the number for a code without a known phrase.
std::string StatusText(long code, const std::string& reason);

}  // namespace ostrel::net
