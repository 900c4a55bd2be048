// The result store on a cache server: GET/PUT/HEAD/DELETE of <url>/ac/<key> and
// <url>/cas/<digest>. The first failure gives one warning and turns the store off
// for the rest of the run, so a slow or failing server costs at most one time-out.
#pragma once

#include <atomic>
#include <mutex>

#include "net/cache_http.hpp"
#include "result_cache/result_store.hpp"

namespace ostrel::result_cache {

class RemoteStore : public ResultStore {
public:
    // `header` as OSTREL_REMOTE_CACHE_HEADER gives it: "Name: value", or a bearer token.
    RemoteStore(std::string url, const std::string& header);

    Result<std::optional<std::string>> Get(BlobKind kind, const std::string& hex) override;
    Status Put(BlobKind kind, const std::string& hex, std::string_view bytes) override;
    Status Remove(BlobKind kind, const std::string& hex) override;
    std::string Where() const override { return url_; }

    bool Usable() const { return !off_.load(); }

private:
    std::string urlOf(BlobKind kind, const std::string& hex) const;
    // Warns once and turns the store off.
    void failed(const Error& err);

    std::string url_;
    net::CacheHttpOptions options_;
    std::atomic<bool> off_{false};
    std::once_flag warned_;
};

}  // namespace ostrel::result_cache
