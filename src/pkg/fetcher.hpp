// How the package manager fetches registries and payloads: over HTTPS in the
// program, from memory in tests.
#pragma once

#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // One GET; only the body of a successful response reaches `sink`, in pieces.
    virtual Status Get(const std::string& url, const net::BodySink& sink) = 0;
    // A registry or workflow file: like Get, stopped once it passes the document limit.
    Status GetDocument(const std::string& url, const net::BodySink& sink);
    // The whole body of a document.
    Result<std::string> GetText(const std::string& url);
};

// net::HttpGet: one process-wide connection cache, peer and host verified.
std::shared_ptr<Fetcher> HttpsFetcher();

}  // namespace ostrel::pkg
