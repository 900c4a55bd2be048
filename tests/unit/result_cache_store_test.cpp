// The result cache's own parts: digests, sizes, globs, entries in a store,
// restoring files and trimming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "result_cache/action_key.hpp"
#include "result_cache/cache_member.hpp"
#include "result_cache/digests.hpp"
#include "result_cache/file_globs.hpp"
#include "result_cache/local_store.hpp"
#include "result_cache/output_files.hpp"
#include "result_cache/result_entry.hpp"
#include "result_cache/settings.hpp"
#include "result_cache/trim.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::result_cache {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates missing parent folders and truncates an existing file, so the tests can use it both to
// set files up and to damage them. Binary mode keeps the bytes exactly as given.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw bytes. A file that cannot be opened reads as an empty string, so a missing file
// fails a comparison with expected text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ResultCacheDigests, HmacMatchesTheKnownAnswers) {
    struct Case {
        std::string key, data, hex;
    };
    // SHA-256 works on 64-byte blocks. The 20-byte and 4-byte keys are padded to a block, while
    // the 131-byte key has to be hashed first, which is a separate path through HMAC.
    const Case cases[] = {
        // RFC 4231 test cases 1, 2 and 6 (a key longer than one block).
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        auto hex = HmacSha256Hex(c.key, c.data);
        ASSERT_TRUE(hex) << hex.error().text();
        EXPECT_EQ(*hex, c.hex) << c.data;
    }
}

TEST(ResultCacheSettings, ByteSizes) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t bytes;
    };
    // Units are powers of 1024 however they are spelled: "10K" is 10 * 1024 = 10240, and "3TB" is
    // 3 shifted left by 40. Letter case counts, so "5Gb" is refused. Two rows overflow in
    // different places: the twenty nines do not fit 64 bits as digits, while 17179869184 is 2^34
    // and fits, but times 2^30 it reaches 2^64, one more than the largest value.
    const Case cases[] = {
        {"0", true, 0},
        {"1500", true, 1500},
        {"10K", true, 10240},
        {"512MiB", true, uint64_t{512} << 20},
        {"2G", true, uint64_t{2} << 30},
        {"3TB", true, uint64_t{3} << 40},
        {"", false, 0},
        {"G", false, 0},
        {"5x", false, 0},
        {"5Gb", false, 0},
        {"-1", false, 0},
        {"99999999999999999999", false, 0},
        {"17179869184G", false, 0},
    };
    for (const auto& c : cases) {
        auto parsed = ParseByteSize(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // A wrong verdict was already reported above, so the number is compared only when parsing
        // succeeded and was meant to.
        if (parsed && c.ok) {
            EXPECT_EQ(*parsed, c.bytes) << c.text;
        }
    }
}

TEST(ResultCacheMember, DeclarationsAndTheirErrors) {
    struct Case {
        std::string config;
        bool declared;
        std::string error;    // a part of it; empty when it reads
        std::string written;  // the member as written back
    };
    // An absent member, false and null all count as not declared. true and {} both declare caching
    // but are written back as they were read, so the two forms must stay distinct in what
    // ReadCacheMember returns. Unknown names and wrong types are errors and are not ignored.
    const Case cases[] = {
        {R"({})", false, "", ""},
        {R"({"cache": false})", false, "", ""},
        {R"({"cache": null})", false, "", ""},
        {R"({"cache": true})", true, "", R"({"cache":true})"},
        {R"({"cache": {}})", true, "", R"({"cache":{}})"},
        {R"({"cache": {"files": ["a/*"], "env": ["X"], "outputs": ["o"], "sensitive": "hash"}})", true, "",
         R"({"cache":{"files":["a/*"],"env":["X"],"outputs":["o"],"sensitive":"hash"}})"},
        {R"({"cache": "yes"})", false, "expected true or an object", ""},
        {R"({"cache": {"file": []}})", false, "unknown member \"file\"", ""},
        {R"({"cache": {"files": "a/*"}})", false, "\"files\" must be a list of strings", ""},
        {R"({"cache": {"env": [1]}})", false, "\"env\" must be a list of strings", ""},
        {R"({"cache": {"sensitive": "plain"}})", false, "\"sensitive\" must be \"hash\"", ""},
    };
    for (const auto& c : cases) {
        auto config = ParseOrderedJson(c.config);
        ASSERT_TRUE(config);
        auto read = ReadCacheMember(*config);
        if (!c.error.empty()) {
            ASSERT_FALSE(read) << c.config;
            EXPECT_THAT(read.error().text(), HasSubstr(c.error));
            // CacheMemberOf takes the config as text and has no error to give here: a member that
            // does not read counts as none.
            EXPECT_FALSE(CacheMemberOf(c.config)) << c.config;
            continue;
        }
        ASSERT_TRUE(read) << c.config << ": " << read.error().text();
        // The result has two levels: the outer one says whether the member could be read, the
        // inner one whether caching was declared at all.
        EXPECT_EQ(read->has_value(), c.declared) << c.config;
        JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
        w.BeginObject();
        // Writes the member into an object that is already open, and nothing when none was
        // declared, so those rows end as "{}".
        WriteCacheMember(w, *read);
        w.EndObject();
        EXPECT_EQ(*w.Finish(), c.written.empty() ? "{}" : c.written) << c.config;
    }
}

TEST(ResultCacheGlobs, MatchWithinAndAcrossSegments) {
    TempDir dir;
    for (const char* f : {"a.txt", "b.md", "src/x.txt", "src/deep/y.txt", "src/deep/z.c", ".hidden.txt"})
        writeFile(dir.path() / f, f);
    // A folder whose name fits "*.txt"; it must stay out of the results because only files are
    // matched.
    fs::create_directories(dir.path() / "dir.txt");
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{"*.txt"}, {"a.txt"}},
        {{"src/*.txt"}, {"src/x.txt"}},
        {{"**/*.txt"}, {"a.txt", "src/deep/y.txt", "src/x.txt"}},
        {{"src/**"}, {"src/deep/y.txt", "src/deep/z.c", "src/x.txt"}},
        {{"src/deep/?.c", "b.md", "b.md"}, {"b.md", "src/deep/z.c"}},
        {{"./a.txt", ".hidden.txt"}, {".hidden.txt", "a.txt"}},
        {{"missing/*.txt"}, {}},
    };
    for (const auto& c : cases) {
        auto found = MatchFiles(c.patterns, dir.path().string());
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(*found, c.files) << c.patterns.front();
    }
    // The last pattern starts inside the folder: "src" goes down one level, the first ".." comes
    // back and the second leaves. Checking only the start of a pattern would miss it.
    for (const std::string bad : {"/etc/*", "../*.txt", "src/../../x"}) {
        auto refused = MatchFiles({bad}, dir.path().string());
        ASSERT_FALSE(refused) << bad;
        EXPECT_THAT(refused.error().text(), HasSubstr("must be a relative path below the working directory"));
    }
}

TEST(ResultCacheKey, EveryFactChangesTheKey) {
    KeyInputs base{"id",    "1.0",      {"prog", "--flag"},      "sha256:p",
                   "",      "sha256:d", {{"src/a", "sha256:f"}}, {{"MODE", "unset"}},
                   "linux", "amd64"};
    // The key is made in two steps: the inputs are written out as a description, and the
    // description is turned into the key.
    auto keyOf = [](const KeyInputs& in) { return *ActionKey(DescribeKey(in)); };
    const std::string baseKey = keyOf(base);
    // Equal inputs must give equal keys; without this, a key that differed on every call would
    // pass all the checks below.
    EXPECT_EQ(keyOf(base), baseKey);
    std::vector<std::function<void(KeyInputs&)>> changes = {
        [](KeyInputs& k) { k.adapterId = "other"; },
        [](KeyInputs& k) { k.adapterVersion = "1.1"; },
        [](KeyInputs& k) {
            // An empty argument still counts: three arguments are a different command from two.
            k.command = {"prog", "--flag", ""};
        },
        // Arguments are kept apart: one argument "a b" is not two.
        [](KeyInputs& k) { k.command = {"prog --flag"}; },
        [](KeyInputs& k) { k.programDigest = "sha256:q"; },
        [](KeyInputs& k) { k.payloadDigest = "sha256:pay"; },
        [](KeyInputs& k) { k.dataFileDigest = "sha256:e"; },
        [](KeyInputs& k) { k.files.emplace_back("src/b", "sha256:f"); },
        [](KeyInputs& k) { k.files[0].first = "src/b"; },
        [](KeyInputs& k) { k.env[0].second = "sha256:x"; },
        [](KeyInputs& k) { k.os = "darwin"; },
        [](KeyInputs& k) { k.arch = "arm64"; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Each change starts from a fresh copy of the base, so a differing key can be traced to
        // that one change.
        KeyInputs changed = base;
        changes[i](changed);
        EXPECT_NE(keyOf(changed), baseKey) << "change " << i;
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and no
// saved entries.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Its path comes from dir, so it has to be declared after dir; members are initialized in the
    // order they are declared.
    LocalStore store{(dir.path() / "results").string()};
    // The two outputs have different modes and one-byte contents, which lets a test work out the
    // digest of each blob and find its file.
    ResultEntry entry{"{\"data\":{}}", "out line\n", "err line\n", {{"out/a.txt", 0750, "A"}, {"b", 0644, "B"}}, 1.5};
};

TEST_F(StoreTest, AnEntryReadsBackAsItWasSaved) {
    ASSERT_TRUE(SaveEntry(store, "k1", entry));
    auto loaded = LoadEntry(store, "k1");
    // The outer level is false when loading fails, the inner one when there is no entry. Both have
    // to be checked before the entry is used.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->dataFile, entry.dataFile);
    EXPECT_EQ((*loaded)->out, entry.out);
    EXPECT_EQ((*loaded)->err, entry.err);
    ASSERT_EQ((*loaded)->outputs.size(), 2U);
    EXPECT_EQ((*loaded)->outputs[0].path, "out/a.txt");
    EXPECT_EQ((*loaded)->outputs[0].mode, 0750U);
    EXPECT_EQ((*loaded)->outputs[1].bytes, "B");
    EXPECT_DOUBLE_EQ((*loaded)->seconds, 1.5);
    auto missing = LoadEntry(store, "k2");
    // An unknown key is a normal miss: the call succeeds and holds nothing.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// The action record lies under "ac" by key and the contents lie under "cas" by digest. Each case
// saves an entry, damages one part and loads twice: first with removal switched off, which must
// report the damage but leave the files, then with the default, which must also delete the damaged
// part.
TEST_F(StoreTest, DamagedPartsAreRemovedAndMiss) {
    const fs::path results = dir.path() / "results";
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string reported;
    };
    // The first case replaces "A" with "a", which has the same length, so only comparing digests
    // can reveal it. A blob that is gone is a plain miss with nothing reported, since no damaged
    // file is there to remove.
    const Case cases[] = {
        {"one blob", [&] { writeFile(results / "cas" / *BytesDigest("A"), "a"); }, "blob " + *BytesDigest("A")},
        {"a blob gone", [&] { fs::remove(results / "cas" / *BytesDigest("B")); }, ""},
        {"record not JSON", [&] { writeFile(results / "ac" / "k1", "{not json"); }, "action record k1"},
        {"record of another version", [&] { writeFile(results / "ac" / "k1", R"({"version":"1"})"); },
         "action record k1"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so the entry is saved whole before it is damaged
        // again.
        fs::remove_all(results);
        ASSERT_TRUE(SaveEntry(store, "k1", entry));
        c.damage();
        std::string damaged;
        // Counted after the damage, because one case deletes a blob itself; the count must then
        // stay the same over the read-only load.
        const auto blobsBefore = std::distance(fs::directory_iterator(results / "cas"), {});
        auto readOnly = LoadEntry(store, "k1", &damaged, false);
        ASSERT_TRUE(readOnly && !*readOnly) << c.name;
        EXPECT_EQ(damaged, c.reported) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(results / "cas"), {}), blobsBefore) << c.name;
        EXPECT_TRUE(fs::exists(results / "ac" / "k1")) << c.name;
        // Without this, the text from the first load could satisfy the check on the second.
        damaged.clear();
        auto loaded = LoadEntry(store, "k1", &damaged);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_FALSE(*loaded) << c.name;
        EXPECT_EQ(damaged, c.reported) << c.name;
        if (c.reported.starts_with("blob ")) {
            // Dropping the five characters of "blob " leaves the digest, which is the file name
            // under "cas".
            EXPECT_FALSE(fs::exists(results / "cas" / c.reported.substr(5)));
        }
        if (c.reported.starts_with("action ")) {
            EXPECT_FALSE(fs::exists(results / "ac" / "k1"));
        }
    }
}

// Eight threads save the same key 20 times each, 160 saves in all, while they also read. A load
// may find nothing, but it must not fail or return an entry without both outputs.
TEST_F(StoreTest, ConcurrentWritersAndReadersSeeWholeEntries) {
    std::vector<std::thread> threads;
    // Shared by all the threads, so it is atomic; the total is checked once they have been joined.
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (!SaveEntry(store, "shared", entry)) ++bad;
                // Even threads read the key being written. Odd ones read k0 to k19, which nobody
                // saves, so misses are mixed in with the writes.
                auto loaded = LoadEntry(store, t % 2 == 0 ? "shared" : "k" + std::to_string(i));
                if (!loaded || (*loaded && (*loaded)->outputs.size() != 2)) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ResultCacheRestore, FilesComeBackWithTheirModes) {
    TempDir dir;
    writeFile(dir.path() / "out" / "a.txt", "old");
    // One file already exists and must get both new contents and a new mode; the other needs two
    // folders created first.
    ASSERT_TRUE(RestoreOutputs({{"out/a.txt", 0750, "new"}, {"deep/er/b", 0600, "b"}}, dir.path().string()));
    EXPECT_EQ(readFile(dir.path() / "out" / "a.txt"), "new");
    EXPECT_EQ(fs::status(dir.path() / "out" / "a.txt").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(dir.path() / "deep" / "er" / "b").permissions(), fs::perms(0600));
    auto collected = CollectOutputs({"out/*", "deep/**"}, dir.path().string());
    ASSERT_TRUE(collected);
    ASSERT_EQ(collected->size(), 2U);
    EXPECT_EQ((*collected)[1].path, "out/a.txt");
    EXPECT_EQ((*collected)[1].mode, 0750U);
}

TEST(ResultCacheRestore, PathsOutsideTheWorkingDirectoryAreRefusedBeforeAnyWrite) {
    TempDir dir;
    for (const std::string bad : {"../escape", "/tmp/abs", "a/../../b", ""}) {
        // The good path stands first on purpose: if paths were checked one at a time while
        // writing, "first" would exist by the time the bad one was refused.
        auto restored = RestoreOutputs({{"first", 0644, "x"}, {bad, 0644, "x"}}, (dir.path() / "w").string());
        ASSERT_FALSE(restored) << bad;
        EXPECT_THAT(restored.error().text(), HasSubstr("is not below the working directory"));
        EXPECT_FALSE(fs::exists(dir.path() / "w" / "first"));
    }
}

TEST(ResultCacheTrim, OldestUseGoesFirst) {
    TempDir dir;
    const fs::path results = dir.path() / "results";
    // Three 100-byte blobs used at times 1000, 3000 and 2000, a temporary file and a record.
    const std::pair<std::string, time_t> blobs[] = {
        {std::string(64, 'a'), 1000}, {std::string(64, 'b'), 3000}, {std::string(64, 'c'), 2000}};
    for (const auto& [name, used] : blobs) {
        writeFile(results / "cas" / name, std::string(100, 'x'));
        // Sets access and modification time together, so the order of use is fixed and does not
        // depend on how fast the test runs.
        utimbuf times{used, used};
        ASSERT_EQ(::utime((results / "cas" / name).c_str(), &times), 0);
    }
    // Larger than the whole limit below. It must be neither counted nor removed, since it stands
    // for a write still in progress.
    writeFile(results / "cas" / ".tmp-writer", std::string(500, 'x'));
    // The blobs add up to 300 bytes, over the limit of 250. Removing the one used at 1000 leaves
    // 200, which fits, so trimming stops after one file.
    auto report = TrimStore(results.string(), 250);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->removedFiles, 1U);
    EXPECT_EQ(report->keptBytes, 200U);
    EXPECT_FALSE(fs::exists(results / "cas" / blobs[0].first));
    EXPECT_TRUE(fs::exists(results / "cas" / blobs[1].first));
    EXPECT_TRUE(fs::exists(results / "cas" / ".tmp-writer"));
    // Now 200 bytes have to shrink to 100: the blob used at 2000 goes, and the one used at 3000
    // stays because exactly 100 is within the limit.
    report = TrimStore(results.string(), 100);
    ASSERT_TRUE(report);
    EXPECT_FALSE(fs::exists(results / "cas" / blobs[2].first));
    EXPECT_TRUE(fs::exists(results / "cas" / blobs[1].first));
    // A store that was never created is not an error; it just holds zero bytes.
    auto missing = TrimStore((dir.path() / "none").string(), 0);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->keptBytes, 0U);
}

TEST(ResultCacheTrim, AReadRefreshesAnEntry) {
    TempDir dir;
    LocalStore store((dir.path() / "results").string());
    ASSERT_TRUE(store.Put(BlobKind::Content, std::string(64, 'a'), "old"));
    ASSERT_TRUE(store.Put(BlobKind::Content, std::string(64, 'b'), "new"));
    const fs::path a = dir.path() / "results" / "cas" / std::string(64, 'a');
    const fs::path b = dir.path() / "results" / "cas" / std::string(64, 'b');
    utimbuf past{1000, 1000};
    ASSERT_EQ(::utime(a.c_str(), &past), 0);
    utimbuf later{2000, 2000};
    ASSERT_EQ(::utime(b.c_str(), &later), 0);
    // The read has to move the first blob's time from 1000 to the present, which makes the second,
    // at 2000, the oldest.
    ASSERT_TRUE(store.Get(BlobKind::Content, std::string(64, 'a')));
    // Two blobs of 3 bytes each make 6, so one has to go. Without the refresh it would be the one
    // just read.
    ASSERT_TRUE(TrimStore((dir.path() / "results").string(), 3));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

}  // namespace
}  // namespace ostrel::result_cache
