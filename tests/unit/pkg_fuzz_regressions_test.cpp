// Archive inputs the fuzz targets found, kept so the faults stay fixed.
#include <filesystem>

#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;

class PkgFuzzRegressions : public PackageTest {};

// A link target holding a NUL was checked in full but created cut at the NUL,
// so ".." followed by a NUL and anything made a link to the parent directory.
TEST_F(PkgFuzzRegressions, LinkTargetsWithANulAreRefused) {
    const char* const targets[] = {R"(..\u0000x)", R"(x\u0000/../..)", R"(\u0000)", R"(a/..\u0000/../..)"};
    int n = 0;
    for (const char* target : targets) {
        const std::string version = "1." + std::to_string(n++);
        AddZip("adapter", "nul", version, std::string(R"([{"name": "l", "symlink": ")") + target + R"("}])");
        Publish();
        auto pm = NewManager();
        Register(*pm);
        ASSERT_TRUE(pm->registries.Refresh());
        auto st = pm->installer.InstallAdapter("nul", version);
        ASSERT_FALSE(st) << target;
        EXPECT_NE(st.error().text().find("link target"), std::string::npos) << st.error().text();
        EXPECT_FALSE(std::filesystem::exists(CachePath("adapters/nul/versions/" + version))) << target;
    }
}

}  // namespace
}  // namespace ostrel::pkg
