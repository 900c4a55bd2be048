/*
 * Drives the installer against a local registry server and checks the cache directory, the log,
 * the error text and the server's request counts afterwards. A test first adds packages to the
 * registry, then creates a manager and registers the registry with it, and then installs. The
 * recurring rule is that a failed install leaves no version directory behind, so a later attempt
 * starts over instead of taking the remains for an installed package. Tests that need the state of
 * a new process make a second manager over the same cache.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "pkg/zip_payload.hpp"
#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;
using ostrel::testing::ReadFile;
using ostrel::testing::WorkflowFile;

// JSON has no octal numbers, so modes are written in decimal: 493 is 0755 (7*64 + 5*8 + 5).
constexpr const char* kScript = R"([{"name": "run.sh", "data": "#!/bin/sh\necho hi\n", "mode": 493}])";

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// 07777 keeps the set-id and sticky bits along with the nine permission bits, so a set-id bit that
// survived unpacking would make a comparison with 0755 fail.
mode_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class InstallTest : public PackageTest {};

// Covers the whole path of a workflow install: name and label lookup, the circular dependency,
// repeated adapters and the resulting files.
TEST_F(InstallTest, InstallsAdaptersAndDependenciesOnce) {
    // scan needs lint, lint needs scan back; both use adapter runner 1.0, and scan lists it twice.
    AddWorkflow("scan", "1.0.0",
                WorkflowFile("scan", "1.0.0", {{"lint", "1.0"}},
                             {{"runner", "1.0"}, {"runner", "1.0"}, {"", "1.0"}, {"ghost", ""}}));
    AddWorkflow("lint", "1.0", WorkflowFile("lint", "1.0", {{"scan", "1.0.0"}}, {{"runner", "1.0"}}));
    AddZip("adapter", "runner", "1.0", kScript);
    Label("workflow", "scan", "latest", "1.0.0");
    auto pm = NewManager();
    Register(*pm);

    // The name is given with a capital and the version is empty. The expected files and log lines
    // show "scan" and "1.0.0", so the name is matched without regard to case and the empty version
    // follows the label "latest".
    auto st = pm->installer.InstallWorkflow("Scan", "", WhenInstalled::SayAndStop);
    ASSERT_TRUE(st) << st.error().text();

    // The full list also shows what is absent: the adapter entries with an empty name or an empty
    // version ("ghost") are passed over without failing the install and without leaving a
    // directory.
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{
                                "adapters/runner/registry.json",
                                "adapters/runner/versions/1.0/run.sh",
                                "registries/main.json",
                                "workflows/lint/registry.json",
                                "workflows/lint/versions/1.0/workflow.json",
                                "workflows/scan/registry.json",
                                "workflows/scan/versions/1.0.0/workflow.json",
                            }));
    // Runner is named three times, twice by scan and once by lint, yet is fetched once. The
    // workflows need each other, so a second request for either would mean that the cycle was not
    // cut.
    EXPECT_EQ(server_->CountRequests("/adapters/runner/1.0.zip"), 1);
    EXPECT_EQ(server_->CountRequests("/workflows/scan/1.0.0/workflow.json"), 1);
    EXPECT_EQ(server_->CountRequests("/workflows/lint/1.0/workflow.json"), 1);
    EXPECT_EQ(permissions(CachePath("adapters/runner/versions/1.0/run.sh")), 0755u);
    EXPECT_TRUE(log_->Has("Installing workflow \"scan\" version \"1.0.0\""));
    EXPECT_TRUE(log_->Has("Installing adapter \"runner\" version \"1.0\""));
    EXPECT_EQ(log_->Count("Installing adapter \"runner\" version \"1.0\""), 1);
    EXPECT_EQ(ReadFile(CachePath("workflows/scan/versions/1.0.0/workflow.json")),
              ReadFile(root_.path() / "workflows/scan/1.0.0/workflow.json"));
}

// No label is set here, so neither "staging" nor the empty version can be resolved, and the error
// quotes the version just as it was asked for.
TEST_F(InstallTest, UnknownVersionOrLabelWrapsTheSentinel) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0"));
    auto pm = NewManager();
    Register(*pm);
    struct Case {
        std::string version;
        std::string want;
    };
    const Case cases[] = {
        {"staging",
         "workflow version not found: the workflow \"scan\" does not have a version named \"staging\" in registry"},
        {"", "workflow version not found: the workflow \"scan\" does not have a version named \"\" in registry"},
    };
    for (const auto& c : cases) {
        auto st = pm->installer.InstallWorkflow("scan", c.version, WhenInstalled::SayAndStop);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.want);
        // The text carries the details, while is() must still find the sentinel inside the error,
        // so callers can tell this case apart without comparing strings.
        EXPECT_TRUE(is(st.error(), ErrWorkflowVersionNotFound()));
    }
    // The lookup fails before anything is created for a version, so not even the parent directory
    // may exist.
    EXPECT_FALSE(std::filesystem::exists(CachePath("workflows/scan/versions")));
}

// Follows one cache through four requests, in an order that matters: each expectation depends on
// which versions the earlier calls installed.
TEST_F(InstallTest, AlreadyInstalledMessages) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0"));
    AddWorkflow("scan", "2.0.0", WorkflowFile("scan", "2.0.0"));
    Label("workflow", "scan", "latest", "2.0.0");
    auto pm = NewManager();
    Register(*pm);
    ASSERT_TRUE(pm->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::SayAndStop));

    // A second manager: a new process with nothing visited yet.
    auto again = NewManager();
    // This manager is not given the registry through Register(); Load() has to supply what the
    // first one set up.
    ASSERT_TRUE(again->registries.Load());
    // With an empty version, an installed 1.0.0 is enough to stop, even though "latest" points to
    // 2.0.0. The user is told about --update and the newer file is not requested.
    ASSERT_TRUE(again->installer.InstallWorkflow("scan", "", WhenInstalled::SayAndStop));
    EXPECT_TRUE(log_->Has("scan 1.0.0 is already installed. Please use --update to install the newer version."));
    EXPECT_EQ(server_->CountRequests("/workflows/scan/2.0.0/workflow.json"), 0);

    ASSERT_TRUE(again->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::SayAndStop));
    EXPECT_TRUE(log_->Has("scan 1.0.0 is already installed."));

    // Naming the label outright is different from leaving the version empty: it resolves to 2.0.0,
    // which is missing, and so downloads it.
    ASSERT_TRUE(again->installer.InstallWorkflow("scan", "latest", WhenInstalled::SayAndStop));
    EXPECT_EQ(server_->CountRequests("/workflows/scan/2.0.0/workflow.json"), 1);
    // Now the installed version is the latest one, so the message names 2.0.0 and has no update
    // hint. The count of 1 also shows that the call before this one did not print it.
    ASSERT_TRUE(again->installer.InstallWorkflow("scan", "", WhenInstalled::SayAndStop));
    EXPECT_EQ(log_->Count("scan 2.0.0 is already installed."), 1);
}

TEST_F(InstallTest, DigestMustMatchExactly) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0", {}, {{"runner", "1.0"}}));
    AddZip("adapter", "runner", "1.0", kScript);
    std::string digest = Digest("adapter", "runner", "1.0");
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first case has the right digest in the wrong letter case, and the second has it under a
    // different platform. Both must fail just like a wrong digest, so the comparison is exact and
    // a missing entry for this platform is not taken as permission to skip the check.
    const std::map<std::string, std::string> cases[] = {
        {{"linux64", upper}},
        {{"win64", digest}},
        {{"linux64", std::string(64, '0')}},
    };
    // Each round publishes changed digests and starts with a new manager, so no round can pass or
    // fail on what an earlier one had already loaded.
    for (const auto& digests : cases) {
        SetDigest("adapter", "runner", "1.0", digests);
        Publish();
        auto pm = NewManager();
        Register(*pm);
        auto st = pm->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::Complete);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "unable to verify the integrity of the downloaded file from \"" +
                                         server_->Url("/adapters/runner/1.0.zip") + "\"");
        EXPECT_FALSE(std::filesystem::exists(CachePath("adapters/runner/versions/1.0")));
        // The workflow must not pass for installed while its adapter is missing.
        EXPECT_FALSE(std::filesystem::exists(CachePath("workflows/scan/versions/1.0.0")));
        // Clears the adapter's cached registry entry as well, so the next round starts without it.
        // It also explains why the list after the loop is empty.
        std::filesystem::remove_all(CachePath("adapters"));
    }
    EXPECT_EQ(CacheFiles("adapters"), std::vector<std::string>{});

    SetDigest("adapter", "runner", "1.0", {{"linux64", digest}});
    Publish();
    auto pm = NewManager();
    Register(*pm);
    // SayAndStop would stop at a workflow that counts as installed. That it goes on to install
    // both parts shows the failed rounds left nothing that passes for an installation.
    ASSERT_TRUE(pm->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::SayAndStop));
    EXPECT_TRUE(std::filesystem::exists(CachePath("workflows/scan/versions/1.0.0/workflow.json")));
    EXPECT_TRUE(std::filesystem::exists(CachePath("adapters/runner/versions/1.0/run.sh")));
}

TEST_F(InstallTest, PlatformOverrideChoosesTheDigest) {
    AddZip("tool", "tessary", "1.0.0", kScript);
    std::string digest = Digest("tool", "tessary", "1.0.0");
    // The digest is filed under macos_arm alone, so on a linux64 host the download can be verified
    // only if the override decides the platform.
    SetDigest("tool", "tessary", "1.0.0", {{"macos_arm", digest}});
    Label("tool", "tessary", "latest", "1.0.0");
    auto pm = NewManager();
    Register(*pm);
    setenv("INTERNAL_OVERRIDE_OSTREL_OS", "macos_arm", 1);
    auto tool = pm->installer.GetTool("tessary", "latest", Fetch::IfMissing);
    // The variable belongs to the whole process. It is removed before the assertion, because a
    // failing ASSERT returns from the test and would leave it set for the tests that follow.
    unsetenv("INTERNAL_OVERRIDE_OSTREL_OS");
    ASSERT_TRUE(tool) << tool.error().text();
    EXPECT_EQ(tool->Directory, CachePath("tools/tessary/versions/1.0.0"));
    EXPECT_EQ(tool->Version, "1.0.0");
    EXPECT_TRUE(log_->Has("\"tessary\" version \"1.0.0\" is not installed"));
    EXPECT_TRUE(log_->Has("Successfully installed \"tessary\" version \"1.0.0\""));
}

// Each archive tries to reach outside its version directory, by an entry name, by a link target or
// by writing through a link. One bad entry refuses the whole archive, so the harmless ok.txt of
// the first case must not stay either.
TEST_F(InstallTest, HostileArchiveEntriesAreRefused) {
    struct Case {
        const char* what;
        const char* entries;
        const char* wantPart;
    };
    // In "link via link", d points to ".", so d/../x looks like plain x when only the text is
    // reduced, but following d first and then ".." leads to the parent directory. "deep parent" is
    // the simpler form: a/../../x reduces to ../x.
    const Case cases[] = {
        {"parent", R"([{"name": "ok.txt", "data": "x"}, {"name": "../x", "data": "evil"}])", "outside the target"},
        {"deep parent", R"([{"name": "a/../../x", "data": "evil"}])", "outside the target"},
        {"absolute", R"([{"name": "/tmp/ostrel-evil", "data": "evil"}])", "absolute"},
        {"link out", R"([{"name": "l", "symlink": "../../.."}])", "link target"},
        {"absolute link", R"([{"name": "l", "symlink": "/etc"}])", "link target"},
        {"write through link", R"([{"name": "d", "symlink": "."}, {"name": "d/x", "data": "x"}])", "symbolic link"},
        {"link via link", R"([{"name": "d", "symlink": "."}, {"name": "l", "symlink": "d/../x"}])", "link target"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own version, 1.0, 1.1 and so on, so the check for a missing
        // directory concerns this archive alone.
        std::string version = "1." + std::to_string(n++);
        AddZip("adapter", "bad", version, c.entries);
        Publish();
        auto pm = NewManager();
        Register(*pm);
        ASSERT_TRUE(pm->registries.Refresh());
        auto st = pm->installer.InstallAdapter("bad", version);
        ASSERT_FALSE(st) << c.what;
        EXPECT_NE(st.error().text().find(c.wantPart), std::string::npos) << c.what << ": " << st.error().text();
        EXPECT_FALSE(std::filesystem::exists(CachePath("adapters/bad/versions/" + version))) << c.what;
    }
    // The list holds one file for all the cases together, so leftover temporary files would be
    // noticed too.
    EXPECT_EQ(CacheFiles("adapters"), std::vector<std::string>{"adapters/bad/registry.json"});
    EXPECT_FALSE(std::filesystem::exists(cache_.path() / "adapters/bad/x"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/ostrel-evil"));
}

// Covers entries with Unix modes and entries with only DOS attributes. In octal, 448 is 0700, 493
// is 0755 and 3565 is 06755, which has both set-id bits. The DOS values are 1 for read-only, 32
// for archive and 16 for directory.
TEST_F(InstallTest, ModesAreKept) {
    AddZip("adapter", "modes", "1.0", R"([
        {"name": "bin/", "dir": true, "mode": 448},
        {"name": "bin/tool", "data": "#!/bin/sh\n", "mode": 493},
        {"name": "suid", "data": "x", "mode": 3565},
        {"name": "ro.txt", "data": "x", "dos": 1},
        {"name": "rw.txt", "data": "x", "dos": 32},
        {"name": "dosdir", "dos": 16},
        {"name": "inside", "symlink": "bin/tool"}])");
    auto pm = NewManager();
    Register(*pm);
    // Pins the mask so that the expected modes do not depend on the environment. umask returns the
    // previous mask, which may be 0, hence the "|| true" that keeps the assertion from failing on
    // it.
    ASSERT_TRUE(umask(022) || true);
    auto st = pm->installer.InstallAdapter("modes", "1.0");
    ASSERT_TRUE(st) << st.error().text();
    std::string dir = CachePath("adapters/modes/versions/1.0/");
    // The archive asks for 0700 here, so 0755 shows that the stored mode of a directory is not
    // used.
    EXPECT_EQ(permissions(dir + "bin"), 0755u) << "directories are made 0755";
    EXPECT_EQ(permissions(dir + "bin/tool"), 0755u);
    EXPECT_EQ(permissions(dir + "suid"), 0755u) << "set-id bits are not kept";
    EXPECT_EQ(permissions(dir + "ro.txt"), 0444u);
    EXPECT_EQ(permissions(dir + "rw.txt"), 0644u);
    // This name has no trailing slash, so the DOS attribute is the only sign that the entry is a
    // directory.
    EXPECT_TRUE(std::filesystem::is_directory(dir + "dosdir"));
    EXPECT_EQ(std::filesystem::read_symlink(dir + "inside"), "bin/tool");
}

TEST_F(InstallTest, ArchivesMadeByTheZipTool) {
    ostrel::testing::TempDir src;
    ostrel::testing::WriteFile(src.path() / "pkg/bin/run", "#!/bin/sh\n");
    ostrel::testing::WriteFile(src.path() / "pkg/README", "read me\n");
    // Must come before zip runs, since the tool records the mode the file has at that moment. 0750
    // differs from the usual defaults, so it can reach the cache only by way of the archive.
    std::filesystem::permissions(src.path() / "pkg/bin/run", std::filesystem::perms(0750));
    std::string zip = (root_.path() / "tools/t.zip").string();
    std::filesystem::create_directories(root_.path() / "tools");
    // Run from inside pkg, so the entries are named bin/run and README without a leading pkg/. The
    // -r option descends into bin, and -y stores links as links.
    ASSERT_EQ(ostrel::testing::RunCommand({"zip", "-r", "-y", zip, "bin", "README"}, (src.path() / "pkg").string()), 0);
    // AddZip is not used for this archive, so its registry entry is filled in by hand, with the
    // digest of the bytes zip wrote.
    items_["tool"]["tessary"].versions["2.0.0"] = {"@BASE_URL@/tools/t.zip",
                                                   {{"linux64", *net::Sha256Hex(ReadFile(zip))}}};
    auto pm = NewManager();
    Register(*pm);
    auto tool = pm->installer.GetTool("tessary", "2.0.0", Fetch::IfMissing);
    ASSERT_TRUE(tool) << tool.error().text();
    EXPECT_EQ(permissions(tool->Directory + "/bin/run"), 0750u);
    EXPECT_EQ(ReadFile(tool->Directory + "/README"), "read me\n");
}

TEST_F(InstallTest, InterruptedOrCorruptPayloadLeavesNothingInstalled) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0", {}, {{"big", "1.0"}}));
    AddZip("adapter", "big", "1.0", R"([{"name": "data.bin", "size": 2000000}, {"name": "run.sh", "data": "x"}])");
    auto pm = NewManager();
    Register(*pm);
    // The same manager meets a transfer cut short, a corrupted body and a server error in turn.
    // After each, the adapter directory holds its registry entry alone, with no partial download
    // or half-unpacked tree.
    for (const char* rule :
         {R"({"/adapters/big/1.0.zip": {"cut": 500000}})", R"({"/adapters/big/1.0.zip": {"corrupt": true}})",
          R"({"/adapters/big/1.0.zip": {"status": 500}})"}) {
        server_->SetRules(rule);
        auto st = pm->installer.InstallAdapter("big", "1.0");
        ASSERT_FALSE(st) << rule;
        EXPECT_EQ(CacheFiles("adapters"), std::vector<std::string>{"adapters/big/registry.json"}) << rule;
    }
    EXPECT_TRUE(log_->Has("Installing adapter \"big\" version \"1.0\""));

    server_->SetRules("{}");
    // The manager that failed three times must succeed now, so a failed attempt may not be
    // remembered as done.
    auto st = pm->installer.InstallAdapter("big", "1.0");
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(CacheFiles("adapters"),
              (std::vector<std::string>{"adapters/big/registry.json", "adapters/big/versions/1.0/data.bin",
                                        "adapters/big/versions/1.0/run.sh"}));
    EXPECT_EQ(std::filesystem::file_size(CachePath("adapters/big/versions/1.0/data.bin")), 2000000u);
}

TEST_F(InstallTest, InterruptedWorkflowFileIsNotInstalled) {
    // Trailing spaces keep the JSON valid while making the file longer than 20000 bytes, so the
    // cut at 10 falls far before its end.
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0") + std::string(20000, ' '));
    auto pm = NewManager();
    Register(*pm);
    server_->SetRules(R"({"/workflows/scan/1.0.0/workflow.json": {"cut": 10}})");
    ASSERT_FALSE(pm->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::Complete));
    EXPECT_EQ(CacheFiles("workflows/scan"), std::vector<std::string>{"workflows/scan/registry.json"});
}

// Tools and adapters follow different rules: for a tool the version directory is enough, even when
// empty, while an adapter directory holding just a dot file still counts as missing. The request
// counts, 0 and 1, show which of them was downloaded.
TEST_F(InstallTest, EmptyToolDirectoryCountsAsInstalledHiddenAdapterEntriesDoNot) {
    AddZip("adapter", "runner", "1.0", kScript);
    AddZip("tool", "tessary", "1.0.0", kScript);
    auto pm = NewManager();
    Register(*pm);
    std::filesystem::create_directories(CachePath("tools/tessary/versions/1.0.0"));
    ostrel::testing::WriteFile(CachePath("adapters/runner/versions/1.0/.partial"), "x");
    ASSERT_TRUE(pm->installer.GetTool("tessary", "1.0.0", Fetch::IfMissing));
    EXPECT_EQ(server_->CountRequests("/tools/tessary/1.0.0.zip"), 0);
    ASSERT_TRUE(pm->installer.InstallAdapter("runner", "1.0"));
    EXPECT_EQ(server_->CountRequests("/adapters/runner/1.0.zip"), 1);
    EXPECT_TRUE(std::filesystem::exists(CachePath("adapters/runner/versions/1.0/run.sh")));
}

// Tells three failures apart: a known adapter without the wanted version, a name that is in no
// registry, and a tool asked for with CachedOnly while the cache has none, which must give
// ErrNotExist.
TEST_F(InstallTest, RegistryErrors) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0", {}, {{"runner", "9.9"}}));
    AddZip("adapter", "runner", "1.0", kScript);
    auto pm = NewManager();
    Register(*pm);
    auto st = pm->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::Complete);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no registry entry for adapter \"runner\" version \"9.9\"");
    auto missing = pm->installer.InstallAdapter("nobody", "1.0");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "no adapter named \"nobody\" in registries");
    auto tool = pm->installer.GetTool("tessary", "latest", Fetch::CachedOnly);
    ASSERT_FALSE(tool);
    EXPECT_TRUE(is(tool.error(), ErrNotExist()));
}

TEST_F(InstallTest, EntriesWhoseSizesLieAreRefused) {
    struct Case {
        const char* version;
        const char* entries;
        const char* want;
    };
    // The first blob declares 100 bytes and holds 1048576, so it is refused for exceeding its
    // claim. The second errs the other way, declaring 52428800 bytes (50 MiB) for the same 1 MiB
    // of data.
    const Case cases[] = {
        {"1.0", R"([{"name": "run.sh", "data": "x"}, {"name": "blob", "size": 1048576, "declare": 100}])",
         "zip: entry \"blob\" holds more bytes than the 100 bytes it declares"},
        // libzip itself finds this one out ("Zip archive inconsistent").
        {"2.0", R"([{"name": "blob", "size": 1048576, "declare": 52428800}])", "entry \"blob\""},
    };
    for (const auto& c : cases) AddZip("adapter", "liar", c.version, c.entries);
    auto pm = NewManager();
    Register(*pm);
    for (const auto& c : cases) {
        auto st = pm->installer.InstallAdapter("liar", c.version);
        ASSERT_FALSE(st) << c.version;
        EXPECT_TRUE(st.error().text().starts_with("zip: ")) << st.error().text();
        EXPECT_NE(st.error().text().find(c.want), std::string::npos) << st.error().text();
        // The first archive also has a valid run.sh ahead of the bad entry; it must not remain in
        // the cache.
        EXPECT_EQ(CacheFiles("adapters"), std::vector<std::string>{"adapters/liar/registry.json"}) << c.version;
    }
}

TEST(UnpackRoom, DeclaredSizesAreCheckedAgainstTheLimitAndTheFreeSpace) {
    ostrel::testing::TempDir dir;
    const std::string url = "https://registry.test/p.zip";
    // Builds entries that differ in index and size. The index is the length of the list before the
    // new entry is added, so it counts up from 0.
    auto entries = [](std::vector<uint64_t> sizes) {
        std::vector<net::ZipEntry> out;
        for (uint64_t size : sizes) out.push_back(net::ZipEntry{out.size(), "e", 3, 0, size});
        return out;
    };
    const uint64_t gib = 1ULL << 30;
    // 1000 + 24 is exactly 1024, so a total equal to the limit is accepted. Likewise, an empty
    // archive needs 0 bytes and passes a limit of 0.
    EXPECT_TRUE(CheckRoomToUnpack(entries({1000, 24}), url, dir.path().string(), 1024));
    EXPECT_TRUE(CheckRoomToUnpack({}, url, dir.path().string(), 0));
    struct Case {
        std::vector<uint64_t> sizes;
        uint64_t limit;
        std::string want;
    };
    // The last case guards the addition: UINT64_MAX + 5 would wrap round to 4 and slip under the
    // limit of 16 GiB. The expected text shows the total held at 18446744073709551615 instead.
    const Case overLimit[] = {
        {{2 * gib}, gib - 1, "unpacks to 2147483648 bytes, more than the limit of 1073741823 bytes"},
        {{1000, 25}, 1024, "unpacks to 1025 bytes, more than the limit of 1024 bytes"},
        {{UINT64_MAX, 5}, 16 * gib, "unpacks to 18446744073709551615 bytes, more than the limit of 17179869184 bytes"},
    };
    for (const auto& c : overLimit) {
        auto st = CheckRoomToUnpack(entries(c.sizes), url, dir.path().string(), c.limit);
        ASSERT_FALSE(st) << c.want;
        EXPECT_EQ(st.error().text(), "the archive from \"" + url + "\" " + c.want);
    }
    // More than any test machine's disk, within the limit: the free space refuses it.
    auto st = CheckRoomToUnpack(entries({1ULL << 62}), url, dir.path().string(), UINT64_MAX);
    ASSERT_FALSE(st);
    const std::string text = st.error().text();
    // 1 << 62 is 4611686018427387904. The number of free bytes varies by machine, so just the text
    // before and after it is compared.
    EXPECT_TRUE(
        text.starts_with("the archive from \"" + url + "\" unpacks to 4611686018427387904 bytes, more than the "))
        << text;
    EXPECT_TRUE(text.ends_with(" bytes free in \"" + dir.path().string() + "\"")) << text;
}

// Returns the id of a process that has ended. The child leaves through _exit, which skips the exit
// handlers and buffered output copied from the test program. The wait matters because an unreaped
// child would keep its id in use and could still look alive.
pid_t deadProcess() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST_F(InstallTest, WhatAKilledInstallLeftIsSweptByTheNextChangeAndInstalledAgain) {
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0", {}, {{"runner", "1.0"}}));
    AddZip("adapter", "runner", "1.0", kScript);
    auto pm = NewManager();
    Register(*pm);
    ASSERT_TRUE(pm->registries.Refresh());
    // The process id in a temporary name tells whether its writer still runs. One suffix uses the
    // ended child and the other this test, so otherwise similar names must be treated differently.
    const std::string dead = std::to_string(deadProcess()) + "-0-7";
    const std::string live = std::to_string(getpid()) + "-0-7";
    // As a killed install leaves it: the workflow file staged, the payload half fetched and half unpacked.
    const std::vector<std::string> stale = {
        "workflows/scan/versions/1.0.0/.workflow.json.tmp-" + dead,
        "adapters/runner/versions/.1.0.zip.tmp-" + dead,
        "adapters/runner/versions/.1.0.unpack-" + dead + "/run.sh",
        "registries/.main.json.tmp-" + dead,
    };
    const std::vector<std::string> kept = {
        "adapters/runner/versions/.9.9.zip.tmp-" + live,  // its writer still runs
        "adapters/runner/versions/.notes-" + dead,        // not a temporary name
    };
    for (const auto& rel : stale) ostrel::testing::WriteFile(CachePath(rel), "partial");
    for (const auto& rel : kept) ostrel::testing::WriteFile(CachePath(rel), "partial");

    // Reading changes nothing and does not take the half-done version for installed.
    ASSERT_TRUE(pm->listing.List({"scan"}));
    EXPECT_EQ(host_->out.str(), "scan\n - 1.0.0\n");
    // Listing must leave the remains alone; they may go only with the next operation that changes
    // the cache.
    for (const auto& rel : stale) EXPECT_TRUE(std::filesystem::exists(CachePath(rel))) << rel;

    auto fresh = NewManager();
    ASSERT_TRUE(fresh->registries.Load());
    ASSERT_TRUE(fresh->installer.InstallWorkflow("scan", "1.0.0", WhenInstalled::SayAndStop));
    // The version directory of scan exists already, but it holds just the staged dot file, so
    // SayAndStop must not take it for installed.
    EXPECT_FALSE(log_->Has("is already installed"));
    EXPECT_TRUE(log_->Has("Installing workflow \"scan\" version \"1.0.0\""));
    // All four stale files are gone, including the one under registries, so the sweep reaches
    // beyond the packages being installed. The comparison depends on order: names starting with a
    // dot come before "1.0".
    std::vector<std::string> want = {
        "adapters/runner/registry.json",
        "adapters/runner/versions/.9.9.zip.tmp-" + live,
        "adapters/runner/versions/.notes-" + dead,
        "adapters/runner/versions/1.0/run.sh",
        "registries/main.json",
        "workflows/scan/registry.json",
        "workflows/scan/versions/1.0.0/workflow.json",
    };
    EXPECT_EQ(CacheFiles(), want);
}

}  // namespace
}  // namespace ostrel::pkg
