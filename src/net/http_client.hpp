// HTTPS GET over one process-wide libcurl handle (connections are reused):
// redirects followed (each hop https, or http to a loopback host when allowed),
// proxies from the environment, peer and host verified, a custom CA through
// SSL_CERT_FILE / SSL_CERT_DIR, connect and low-speed time-outs (transfer_limits.hpp)
// and no overall time-out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel::net {

// Receives the body of a 200 response in pieces; an error stops the transfer.
using BodySink = std::function<Status(std::string_view chunk)>;

// One GET. Any status but 200 fails with
// "received bad status code %d: %s; url=%s"; only a 200 body reaches `sink`.
Status HttpGet(const std::string& url, const BodySink& sink);

// The whole body of a 200 response, for small files such as registries.
Result<std::string> HttpGetText(const std::string& url);

// The whole body that `get` hands its sink, for any way of fetching.
Result<std::string> CollectBody(const std::function<Status(const BodySink& sink)>& get);

}  // namespace ostrel::net
