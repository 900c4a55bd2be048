/*
 * Checks how registry files are read, where they are kept and how they are downloaded. The first
 * tests cover the reader alone: variable replacement, the platform variable and malformed input.
 * The others use a manager with a temporary cache and a local server, following a root registry
 * from Register() or RegisterDefault() through Load() to Refresh() or Sub(), which bring in the
 * sub-registries. Several tests set environment variables, which the whole process shares, so they
 * must be set back before the test ends.
 */
#include <filesystem>

#include "pkg/registry_reader.hpp"
#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;
using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WorkflowFile;
using ostrel::testing::WriteFile;

TEST(Interpolation, ReplacesReferencesInOnePass) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> vars;
        std::string want;
    };
    // An unknown name becomes empty text. Replaced text is not scanned again: with a set to ${b}
    // and b to x, the text ${a}${b} gives ${b}x. A dollar sign without a complete pair of braces
    // stays as it is, and quotes in a value are inserted without escaping.
    const Case cases[] = {
        {"${host}/a", {{"host", "h"}}, "h/a"},
        {"${nobody}/a", {{"host", "h"}}, "/a"},
        {"${ host}", {{"host", "h"}, {" host", "spaced"}}, "${ host}"},
        {"${a}${b}", {{"a", "${b}"}, {"b", "x"}}, "${b}x"},
        {"$host ${host", {{"host", "h"}}, "$host ${host"},
        {"\"${q}\"", {{"q", "say \"hi\""}}, "\"say \"hi\"\""},
    };
    for (const auto& c : cases) {
        auto got = InterpolateVariables(c.text, c.vars);
        // The variables of this case include a name that starts with a blank, which fails the
        // whole call, so its expected text is not compared.
        if (c.text == "${ host}") {
            ASSERT_FALSE(got) << "a name with a blank is not a variable name";
            continue;
        }
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
    }
    // Variable names are checked even when the text refers to none of them.
    auto bad = InterpolateVariables("x", {{"ok", "1"}, {"1abc", "2"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "variable must start with a letter or underscore and may only contain letters, numbers, or underscores. "
              "Found \"1abc\"");
}

TEST(ReadRegistry, VariablesAndThePlatform) {
    // Cleared so that the real platform is used; the expected linux64 ties this part to 64-bit
    // Linux.
    unsetenv("INTERNAL_OVERRIDE_OSTREL_OS");
    SubRegistry reg;
    // The file defines os itself, but the platform value wins, so the URL ends in
    // scan-linux64-.zip, with nothing where the unknown name stood. Keys are replaced as well as
    // values, as the checksum entry shows.
    auto st = ReadRegistry(R"({"NAME": "scan", "variables": {"host": "h", "os": "mine"},
        "labels": {"latest": "1.0"},
        "versions": {"1.0": {"url": "https://${host}/scan-${os}-${missing}.zip", "sha256": {"${os}": "ab"}}}})",
                           reg);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(reg.name, "scan") << "member names match without regard to case";
    EXPECT_EQ(reg.versions.at("1.0").url, "https://h/scan-linux64-.zip");
    EXPECT_EQ(reg.versions.at("1.0").sha256.at("linux64"), "ab");

    // The override is read at each call, so it takes effect here without a restart, and it applies
    // to root registries too.
    setenv("INTERNAL_OVERRIDE_OSTREL_OS", "win64", 1);
    OstrelRegistry root;
    ASSERT_TRUE(ReadRegistry(R"({"name": "r", "tools": {"t": "https://x/${os}.json"}})", root));
    unsetenv("INTERNAL_OVERRIDE_OSTREL_OS");
    EXPECT_EQ(root.tools.at("t"), "https://x/win64.json");

    // Cut-off text, a wrong outer type, wrong member types and a bad variable name must each be
    // refused.
    for (const char* bad :
         {"{", "[]", R"({"labels": 5})", R"({"versions": {"1": {"url": 3}}})", R"({"variables": {"9x": "a"}})"}) {
        SubRegistry r;
        EXPECT_FALSE(ReadRegistry(bad, r)) << bad;
    }
}

class RegistryTest : public PackageTest {};

TEST_F(RegistryTest, BaseDirectoryRules) {
    // A relative cache directory is made absolute against the current directory.
    setenv("OSTREL_CACHE_DIR", "relative/cache", 1);
    EXPECT_EQ(pkg::PackageManager(host_).BaseDir(), (std::filesystem::current_path() / "relative/cache").string());

    unsetenv("OSTREL_CACHE_DIR");
    TempDir exeDir;
    // With the variable unset, the directory of the executable is a candidate, but it holds no
    // registry file yet, so the home directory is chosen.
    host_->executable = (exeDir.path() / "ostrel-cli").string();
    std::string home = (std::filesystem::path(host_->home) / ".morvellan/ostrel").string();
    EXPECT_EQ(pkg::PackageManager(host_).BaseDir(), home);
    EXPECT_TRUE(std::filesystem::is_directory(exeDir.path() / "registries")) << "left beside the executable";

    // One registry file beside the executable is enough to make that directory the base, ahead of
    // the home directory.
    WriteFile(exeDir.path() / "registries/main.json", R"({"name": "main", "url": "https://127.0.0.1:1/r.json"})");
    EXPECT_EQ(pkg::PackageManager(host_).BaseDir(), exeDir.path().string());
    // Put back because managers created later in this process read the same variable.
    setenv("OSTREL_CACHE_DIR", Cache().c_str(), 1);
}

TEST_F(RegistryTest, LoadsJsonFilesOnly) {
    auto pm = NewManager();
    std::string dir = CachePath("registries/");
    // Only two of these entries count. The extension is matched without regard to case, while
    // hidden files, other extensions and a directory that merely ends in .json are passed over.
    WriteFile(dir + "b.json", R"({"name": "b", "tools": {"tessary": "u"}})");
    WriteFile(dir + "A.JSON", R"({"name": "a"})");
    WriteFile(dir + ".hidden.json", R"({"name": "hidden"})");
    WriteFile(dir + "notes.txt", "not json");
    std::filesystem::create_directories(dir + "x.json");
    ASSERT_TRUE(pm->registries.Load());
    auto regs = pm->registries.Loaded();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].name, "a");
    EXPECT_EQ(regs[0].Path, dir + "A.JSON");
    EXPECT_EQ(regs[1].name, "b");

    // One unreadable file fails the whole load, and the error names its path.
    WriteFile(dir + "c.json", "{broken");
    auto st = pm->registries.Load();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("error loading registry \"" + dir + "c.json\": ")) << st.error().text();
}

TEST_F(RegistryTest, DownloadRegistryKeepsTheBytes) {
    // The saved file must keep ${h} as written; the variable is replaced only in the loaded copy,
    // where the URL reads x in its place.
    std::string corp = R"({"name": "corp", "variables": {"h": "x"}, "url": "https://${h}/corp.json", "tools": {}})";
    Serve("corp.json", corp);
    server_->SetRules(R"({"/gone.json": {"status": 404}})");
    auto pm = NewManager();
    ASSERT_TRUE(pm->registries.Register(server_->Url("/corp.json")));
    EXPECT_EQ(ReadFile(CachePath("registries/corp.json")), corp);
    ASSERT_TRUE(pm->registries.Load());
    ASSERT_EQ(pm->registries.Loaded().size(), 1u);
    EXPECT_EQ(pm->registries.Loaded()[0].url, "https://x/corp.json");

    auto st = pm->registries.Register(server_->Url("/gone.json"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "received bad status code 404: 404 Not Found; url=" + server_->Url("/gone.json"));
    // The failed download must leave no file behind, not even an empty one.
    EXPECT_EQ(CacheFiles("registries"), (std::vector<std::string>{"registries/corp.json"}));
}

TEST_F(RegistryTest, FilesThatAreNoRootRegistryAreRefusedAndNotSaved) {
    struct Case {
        const char* body;
        const char* lacks;
    };
    // An empty name counts as no name, and a null tools member counts as absent. When both parts
    // are lacking, the message mentions both.
    const Case cases[] = {
        {R"({"hello": 1})", R"(no "name" and no "tools", "workflows" or "adapters")"},
        {R"({"url": "https://127.0.0.1:1/x", "workflows": {"scan": "u"}})", R"(no "name")"},
        {R"({"name": "", "tools": {}})", R"(no "name")"},
        {R"({"name": "bare", "url": "https://127.0.0.1:1/x", "tools": null})",
         R"(no "tools", "workflows" or "adapters")"},
    };
    auto pm = NewManager();
    for (const auto& c : cases) {
        Serve("odd.json", c.body);
        std::string url = server_->Url("/odd.json");
        auto st = pm->registries.Register(url);
        ASSERT_FALSE(st) << c.body;
        EXPECT_EQ(st.error().text(), "\"" + url + "\" is not a root registry: it has " + c.lacks) << c.body;
    }
    // Checked after all cases, so one refused body that was saved would show up here.
    EXPECT_EQ(CacheFiles("registries"), std::vector<std::string>{});
}

TEST_F(RegistryTest, HostileNamesNeverBecomePaths) {
    Serve("evil.json", R"({"name": "../evil", "url": "x"})");
    auto pm = NewManager();
    EXPECT_FALSE(pm->registries.Register(server_->Url("/evil.json")));

    Serve("sub.json", R"({"name": "s", "versions": {}})");
    // The root registry passes registration and loading although it lists a workflow named with
    // two dots. The name is refused in Refresh(), where it would become a directory in the cache.
    Serve("main.json",
          R"({"name": "main", "url": "@BASE_URL@/main.json", "workflows": {"..": "@BASE_URL@/sub.json"}})");
    ASSERT_TRUE(pm->registries.Register(server_->Url("/main.json")));
    ASSERT_TRUE(pm->registries.Load());
    auto st = pm->registries.Refresh();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid workflow name \"..\": must be a single path component");
    EXPECT_FALSE(pm->registries.Sub(ItemKind::Tool, "a/b", Fetch::IfMissing));
    // Nothing from the sub-registry was written, inside or above its directory; only the root
    // registry is there.
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{"registries/main.json"});
}

TEST_F(RegistryTest, RefreshFetchesEverythingOnce) {
    // Together this makes 2 tools, 1 adapter and 3 workflows, which with the root registry gives
    // the 7 files in the log line.
    for (const char* t : {"tessary", "ostrel-cli"}) AddZip("tool", t, "1.0.0", R"([{"name": "x", "data": "x"}])");
    AddZip("adapter", "runner", "1.0", R"([{"name": "x", "data": "x"}])");
    for (const char* w : {"a", "b", "c"}) AddWorkflow(w, "1.0", WorkflowFile(w, "1.0"));
    auto pm = NewManager();
    Register(*pm);
    ASSERT_TRUE(pm->registries.Refresh());
    EXPECT_TRUE(log_->Has("Updated 7 registry files"));
    // Asked for once by the registration and once by the refresh; the sub-registries are fetched
    // by the refresh alone.
    EXPECT_EQ(server_->CountRequests("/main.json"), 2);
    EXPECT_EQ(server_->CountRequests("/workflows/a/registry.json"), 1);

    // The second call reuses the first one's result and fetches nothing.
    size_t before = server_->Requests().size();
    ASSERT_TRUE(pm->registries.Refresh());
    EXPECT_EQ(server_->Requests().size(), before);

    // A new manager is needed because the first one would answer with its stored result. It takes
    // the root registry from the cache, so no new registration is needed.
    auto failing = NewManager();
    ASSERT_TRUE(failing->registries.Load());
    server_->SetRules(R"({"/workflows/b/registry.json": {"status": 500}})");
    auto st = failing->registries.Refresh();
    ASSERT_FALSE(st);
    std::string path = CachePath("workflows/b/registry.json");
    EXPECT_EQ(st.error().text(), "error updating \"" + path +
                                     "\" registry: received bad status code 500: 500 "
                                     "Internal Server Error; url=" +
                                     server_->Url("/workflows/b/registry.json"));
    EXPECT_TRUE(std::filesystem::exists(path)) << "the earlier copy stays whole";
    // The server works again, yet the same error comes back: a failed refresh is remembered just
    // like a successful one, and another try needs another manager.
    server_->SetRules("{}");
    auto second = failing->registries.Refresh();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), st.error().text());
}

TEST_F(RegistryTest, DefaultRegistryAndSubRegistryFetching) {
    auto pm = NewManager();
    // With no root registry at all the error is a general one; the error for a name that no
    // registry lists is checked further down.
    auto none = pm->registries.Sub(ItemKind::Tool, "tessary", Fetch::IfMissing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no ostrel registry installed");

    AddWorkflow("scan", "1.0", WorkflowFile("scan", "1.0"));
    std::string url = Publish();
    // Points the default registry at the local server for this one call.
    setenv("OSTREL_REGISTRY_URL", url.c_str(), 1);
    ASSERT_TRUE(pm->registries.RegisterDefault());
    unsetenv("OSTREL_REGISTRY_URL");
    EXPECT_TRUE(log_->Has("\"OSTREL_REGISTRY_URL\" is set, will download registry using this URL"));
    EXPECT_TRUE(log_->Has("OSTREL_REGISTRY_URL: \"" + url + "\"", log::Level::Debug));
    // The registry is available at once; no separate Load() is needed after RegisterDefault().
    ASSERT_EQ(pm->registries.Loaded().size(), 1u);

    // The root registry lists scan, but this mode never downloads, so the absent file is reported
    // as not existing. The next call may download and then succeeds.
    auto missing = pm->registries.Sub(ItemKind::Workflow, "scan", Fetch::CachedOnly);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is(missing.error(), ErrNotExist()));
    auto fetched = pm->registries.Sub(ItemKind::Workflow, "scan", Fetch::IfMissing);
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->versions.at("1.0").url, server_->Url("/workflows/scan/1.0/workflow.json"));
    auto unknown = pm->registries.Sub(ItemKind::Tool, "nothing", Fetch::IfMissing);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "no tool named \"nothing\" in registries");

    auto fresh = NewManager();
    // Without the variable the built-in address is used, which the test expects to fail. Only the
    // start of the message is compared, as the rest depends on how the connection fails.
    auto st = fresh->registries.RegisterDefault();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("error downloading default registry: Get \"https://registry.example"))
        << st.error().text();
    EXPECT_TRUE(log_->Has("\"OSTREL_REGISTRY_URL\" is not set, will download default registry"));
}

}  // namespace
}  // namespace ostrel::pkg
