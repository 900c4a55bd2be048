/*
 * Maps blobs to URLs on a cache server and turns every network failure into a miss or a silent
 * success, so callers never see one as an error. A shared atomic flag, set by the first failure,
 * makes later calls return before they touch the network. Tasks may call in parallel: several can
 * fail at once, but the once flag lets a single warning out.
 */
#include "result_cache/remote_store.hpp"

#include "log/logger.hpp"

namespace ostrel::result_cache {

RemoteStore::RemoteStore(std::string url, const std::string& header) : url_(std::move(url)) {
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    if (header.empty()) return;
    options_.header = header.find(':') == std::string::npos ? "Authorization: Bearer " + header : header;
}

std::string RemoteStore::urlOf(BlobKind kind, const std::string& hex) const {
    return url_ + "/" + std::string(KindDir(kind)) + "/" + hex;
}

void RemoteStore::failed(const Error& err) {
    off_.store(true);
    std::call_once(warned_,
                   [&] { log::Warn("The remote result cache %s failed; the run goes on without it: %v", url_, err); });
}

Result<std::optional<std::string>> RemoteStore::Get(BlobKind kind, const std::string& hex) {
    if (off_.load()) return std::optional<std::string>();
    auto got = net::CacheGet(urlOf(kind, hex), options_);
    if (!got) {
        failed(got.error());
        return std::optional<std::string>();
    }
    return got;
}

Status RemoteStore::Put(BlobKind kind, const std::string& hex, std::string_view bytes) {
    if (off_.load()) return {};
    const std::string url = urlOf(kind, hex);
    // Content is named by its digest, so a HEAD that finds it saves the upload. An action record's
    // key does not fix its bytes, so a record is sent each time.
    if (kind == BlobKind::Content) {
        auto there = net::CacheHead(url, options_);
        if (!there) {
            failed(there.error());
            return {};
        }
        if (*there) return {};
    }
    // After a failed blob upload the store is off, so the record SaveEntry puts last is not sent
    // without its blobs.
    if (auto put = net::CachePut(url, bytes, options_); !put) failed(put.error());
    return {};
}

Status RemoteStore::Remove(BlobKind kind, const std::string& hex) {
    if (off_.load()) return {};
    if (auto removed = net::CacheDelete(urlOf(kind, hex), options_); !removed) failed(removed.error());
    return {};
}

}  // namespace ostrel::result_cache
