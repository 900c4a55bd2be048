// The result store in the cache directory: <dir>/ac/<key> and <dir>/cas/<digest>,
// each written under a temporary name and renamed, so concurrent runs see a
// blob whole or not at all. A read refreshes the file's time for trimming.
#pragma once

#include "result_cache/result_store.hpp"

namespace ostrel::result_cache {

class LocalStore : public ResultStore {
public:
    explicit LocalStore(std::string dir) : dir_(std::move(dir)) {}

    Result<std::optional<std::string>> Get(BlobKind kind, const std::string& hex) override;
    Status Put(BlobKind kind, const std::string& hex, std::string_view bytes) override;
    Status Remove(BlobKind kind, const std::string& hex) override;
    std::string Where() const override { return dir_; }

private:
    std::string pathOf(BlobKind kind, const std::string& hex) const;
    std::string dir_;
};

}  // namespace ostrel::result_cache
