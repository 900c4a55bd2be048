#include "pkg/fetcher.hpp"

namespace ostrel::pkg {
namespace {

class Https : public Fetcher {
public:
    Status Get(const std::string& url, const net::BodySink& sink) override { return net::HttpGet(url, sink); }
};

}  // namespace

Result<std::string> Fetcher::GetText(const std::string& url) {
    return net::CollectBody([&](const net::BodySink& sink) { return Get(url, sink); });
}

std::shared_ptr<Fetcher> HttpsFetcher() { return std::make_shared<Https>(); }

}  // namespace ostrel::pkg
