/*
 * Fetches over HTTPS, with two helpers stacked on the virtual Get: GetText collects what
 * GetDocument streams, and GetDocument wraps the caller's sink in a size limit before it calls
 * Get.
 */
#include "pkg/fetcher.hpp"

#include "net/transfer_limits.hpp"

namespace ostrel::pkg {
namespace {

class Https : public Fetcher {
public:
    Status Get(const std::string& url, const net::BodySink& sink) override { return net::HttpGet(url, sink); }
};

}  // namespace

Status Fetcher::GetDocument(const std::string& url, const net::BodySink& sink) {
    auto limit = net::MaxDocumentBytes();
    // Without a usable limit no request is made.
    if (!limit) return limit.error();
    return Get(url, net::LimitedSink(url, *limit, sink));
}

Result<std::string> Fetcher::GetText(const std::string& url) {
    return net::CollectBody([&](const net::BodySink& sink) { return GetDocument(url, sink); });
}

std::shared_ptr<Fetcher> HttpsFetcher() { return std::make_shared<Https>(); }

}  // namespace ostrel::pkg
