// Links in downloaded archives, judged on the finished tree: a target that
// leaves the version folder through links made before or after it is refused,
// and links that only lead to each other inside it are kept.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::PackageTest;
using ostrel::testing::ReadFile;

std::string fixture(const std::string& name) {
    return ReadFile(std::string(OSTREL_FIXTURES_DIR) + "/pkg/escaping_links/" + name + ".json");
}

class PkgUnpackLinks : public PackageTest {
protected:
    // Publishes an adapter archive made of `entries` and installs it with a fresh manager.
    Status Install(const std::string& id, const std::string& version, const std::string& entries) {
        AddZip("adapter", id, version, entries);
        Publish();
        auto pm = NewManager();
        Register(*pm);
        if (auto refreshed = pm->registries.Refresh(); !refreshed) return refreshed;
        return pm->installer.InstallAdapter(id, version);
    }
};

TEST_F(PkgUnpackLinks, LinksThatLeaveThroughOtherLinksAreRefused) {
    struct Case {
        std::string archive;
        std::string link;  // the entry whose target leaves
    };
    const Case cases[] = {
        {"link_before_self_link", "t"},
        {"dot_dot_through_self_link", "q"},
        {"two_link_redirect", "d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/a"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string version = "1." + std::to_string(n++);
        auto st = Install("esc", version, fixture(c.archive));
        ASSERT_FALSE(st) << c.archive;
        EXPECT_NE(st.error().text().find("zip entry \"" + c.link + "\": link target"), std::string::npos)
            << c.archive << ": " << st.error().text();
        EXPECT_FALSE(fs::exists(fs::symlink_status(CachePath("adapters/esc/versions/" + version)))) << c.archive;
        // Nothing of the unpacking is left beside the version folders either.
        EXPECT_EQ(CacheFiles("adapters/esc/versions"), std::vector<std::string>{}) << c.archive;
    }
}

TEST_F(PkgUnpackLinks, LinksThatStayInsideAreKept) {
    // "cur" is the folder itself; "t" goes through it and through "lib", a link
    // to a real folder, and climbs back out of "real/deep" without leaving.
    auto st = Install("ok", "1.0", R"([
        {"name": "t", "symlink": "cur/cur/lib/../file.txt"},
        {"name": "cur", "symlink": "."},
        {"name": "lib", "symlink": "real/deep"},
        {"name": "real/deep/x", "data": "x"},
        {"name": "real/file.txt", "data": "inside"}
    ])");
    ASSERT_TRUE(st) << st.error().text();
    const fs::path dir = CachePath("adapters/ok/versions/1.0");
    EXPECT_EQ(ReadFile(dir / "t"), "inside");
    EXPECT_EQ(fs::canonical(dir / "t"), fs::canonical(dir / "real" / "file.txt"));
}

TEST_F(PkgUnpackLinks, LinksThatLoopAreRefused) {
    auto st = Install("loop", "1.0", R"([
        {"name": "a", "symlink": "b/x"},
        {"name": "b", "symlink": "a"}
    ])");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("link target"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace ostrel::pkg
