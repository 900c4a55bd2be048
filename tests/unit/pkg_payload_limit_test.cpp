// A payload that never ends is stopped at the limit the unpacking uses, and
// nothing of it stays in the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pkg/fetcher.hpp"
#include "pkg/zip_payload.hpp"
#include "support/registry_server.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::pkg {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::RegistryServer;
using ostrel::testing::TempDir;

TEST(PkgPayloadLimit, AnEndlessPayloadIsStoppedAtTheLimit) {
    TempDir root, cache;
    RegistryServer server(root.path().string());
    server.SetRules(R"({"/endless.zip": {"endless": true}})");
    auto fetcher = HttpsFetcher();
    const std::string url = server.Url("/endless.zip");
    const fs::path target = cache.path() / "adapters" / "a" / "versions" / "1.0";
    auto st = InstallZipPayload(*fetcher, url, target.string(), "0", 1 << 20);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "the file from \"" + url + "\" is larger than the limit of 1048576 bytes");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(target.parent_path())) << "the partial payload is removed";
}

}  // namespace
}  // namespace ostrel::pkg
