#include "pkg/fetcher.hpp"

namespace ostrel::pkg {
namespace {

class Https : public Fetcher {
public:
    Status Get(const std::string& url, const net::BodySink& sink) override { return net::HttpGet(url, sink); }
};

}  // namespace

Result<std::string> Fetcher::GetText(const std::string& url) {
    std::string body;
    auto st = Get(url, [&](std::string_view chunk) -> Status {
        body.append(chunk);
        return {};
    });
    if (!st) return fail(st.error());
    return body;
}

std::shared_ptr<Fetcher> HttpsFetcher() { return std::make_shared<Https>(); }

}  // namespace ostrel::pkg
