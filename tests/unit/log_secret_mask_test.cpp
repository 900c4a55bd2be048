/*
 * Tests the hiding of secrets from the bare search up to the adapter's log lines and capture
 * files. A value added to a SecretMask is turned into the texts it can show up as, and a
 * SecretMatcher finds those texts in one pass. A MaskedStream does the same for text that comes in
 * chunks, holding back an end that could still grow into a secret until more text or Finish()
 * settles it. The relay and capture tests then check what reaches the console, the JSON lines and
 * the files on disk. Random cases are compared with a plain search at every position.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/adapter_buffer_hook.hpp"
#include "log/adapter_relay.hpp"
#include "log/capture_files.hpp"
#include "log/common_writer.hpp"
#include "log/json_entry.hpp"
#include "log/logger.hpp"
#include "log/masked_stream.hpp"
#include "log/secret_forms.hpp"
#include "log/secret_mask.hpp"
#include "log/secret_matcher.hpp"

namespace ostrel::log {
namespace {

using testing::MemoryOutput;
using testing::read_file;
using testing::scratch_dir;
using testing::without_time;

// Mask returns false when it hid nothing, and then the text itself is the result, so callers can
// compare one string in both cases.
std::string masked(const SecretMatcher& matcher, std::string_view text) {
    std::string out;
    return matcher.Mask(text, out) ? out : std::string(text);
}

TEST(SecretMatcher, ReplacesEveryOccurrence) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string text;
        std::string want;
    };
    // In "xabcdefghix" the two secrets cover bytes 1 to 6 and 4 to 9 and share "def", so one
    // marker replaces both. "aaaa" and "bbbb" meet without sharing a byte and keep a marker each.
    // In "aaab" the third a must leave the search at "aa" instead of starting it over.
    const std::vector<Case> cases = {
        {"nothing to find", {"s3cr3t"}, "plain text", "plain text"},
        {"one occurrence", {"s3cr3t"}, "token is s3cr3t!", "token is <HIDDEN>!"},
        {"at both ends and twice", {"s3cr3t"}, "s3cr3t and s3cr3t", "<HIDDEN> and <HIDDEN>"},
        {"several secrets in one pass",
         {"alpha1", "beta22", "gamma3"},
         "gamma3 beta22 alpha1",
         "<HIDDEN> <HIDDEN> <HIDDEN>"},
        {"overlapping secrets make one stretch", {"abcdef", "defghi"}, "xabcdefghix", "x<HIDDEN>x"},
        {"a secret inside a longer one", {"cret", "s3cret99"}, "[s3cret99]", "[<HIDDEN>]"},
        {"a longer secret reaching back over a shorter one", {"bcde", "abcdefgh"}, "abcdefgh", "<HIDDEN>"},
        {"touching secrets stay apart", {"aaaa", "bbbb"}, "aaaabbbb", "<HIDDEN><HIDDEN>"},
        {"prefix of a secret is not a secret", {"abcdefgh"}, "abcdefg", "abcdefg"},
        // After "abcx" fails at "e", the automaton must fall back to "bcd" to find "bcde".
        {"found through the fallback of another", {"abcx", "bcde"}, "abcde", "a<HIDDEN>"},
        {"repeated letters", {"aab"}, "aaab", "a<HIDDEN>"},
        {"bytes outside ASCII", {"p\xc3\xa4ss\xff"}, "x p\xc3\xa4ss\xff y", "x <HIDDEN> y"},
    };
    for (const auto& c : cases) {
        // Built straight from the texts, so only these are searched for, without the escaped or
        // encoded forms a SecretMask would add.
        SecretMatcher matcher(c.secrets);
        EXPECT_EQ(masked(matcher, c.text), c.want) << c.name;
    }
}

// Every stretch covered by some occurrence, found by looking at every position.
std::vector<Span> naive_spans(const std::vector<std::string>& secrets, const std::string& text) {
    // Marks each byte first and reads the runs off afterwards, so overlaps and touching hits merge
    // by themselves: "aaaabbbb" with the secrets "aaaa" and "bbbb" gives the one span 0 to 8.
    std::vector<bool> covered(text.size(), false);
    for (const auto& s : secrets) {
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
            for (size_t i = at; i < at + s.size(); ++i) covered[i] = true;
        }
    }
    std::vector<Span> spans;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!covered[i]) continue;
        size_t end = i;
        while (end < text.size() && covered[end]) ++end;
        spans.push_back(Span{i, end});
        // The loop's own step then skips the byte at `end`, which is known to be uncovered or past
        // the text.
        i = end;
    }
    return spans;
}

TEST(SecretMatcher, AgreesWithASearchAtEveryPositionOnRandomText) {
    std::mt19937 random(7);
    auto word = [&](size_t min, size_t max) {
        std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
        // With three letters only, the secrets share many prefixes and endings, which makes the
        // search fall back from one to another often.
        for (char& c : w) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 2)(random));
        return w;
    };
    // Few secrets, and many sharing prefixes and repeating (the build sorts them
    // in groups by their bytes), in both layouts.
    const struct {
        int secrets;
        size_t shortest;
        size_t longest;
        SecretMatcher::Layout layout;
    } cases[] = {
        {4, 2, 6, SecretMatcher::Layout::BySize},
        {80, 4, 9, SecretMatcher::Layout::Table},
        {80, 4, 9, SecretMatcher::Layout::Links},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 300; ++round) {
            std::vector<std::string> secrets;
            for (int i = 0; i < c.secrets; ++i) secrets.push_back(word(c.shortest, c.longest));
            const std::string text = word(0, 60);
            const std::vector<Span> want = naive_spans(secrets, text);
            const SecretMatcher matcher(secrets, c.layout);
            const std::vector<Span> got = matcher.Find(text);
            // Touching occurrences are merged by the naive search; compare what is covered.
            std::string want_cover(text.size(), '.'), got_cover(text.size(), '.');
            for (const Span& s : want) want_cover.replace(s.begin, s.end - s.begin, s.end - s.begin, '#');
            for (const Span& s : got) got_cover.replace(s.begin, s.end - s.begin, s.end - s.begin, '#');
            std::string all;
            // The secrets are random, so a failure message has to list them to be of use.
            for (const std::string& secret : secrets) all += secret + " ";
            ASSERT_EQ(got_cover, want_cover) << "text " << text << " secrets " << all;
            // Spans must come in order and without overlap. They may touch, hence "not less" and
            // not "greater".
            for (size_t i = 1; i < got.size(); ++i) ASSERT_GE(got[i].begin, got[i - 1].end);
            // The same in two pieces, the state carried over the cut.
            const size_t cut = std::uniform_int_distribution<size_t>(0, text.size())(random);
            std::vector<Span> pieces;
            // Scan takes the state by reference and leaves it where the first piece ended, so the
            // second call can finish an occurrence begun before the cut.
            uint32_t state = SecretMatcher::kStart;
            matcher.Scan(state, std::string_view(text).substr(0, cut), 0, pieces);
            // The offset makes positions count from the start of the whole text: with a cut at 4,
            // the first byte of this piece is position 4.
            matcher.Scan(state, std::string_view(text).substr(cut), cut, pieces);
            // The spans themselves must be equal here, not just the coverage. An occurrence that
            // ends after the cut may overlap a span already in the list, and the two must come out
            // as one.
            ASSERT_EQ(pieces, got) << "text " << text << " cut at " << cut << " secrets " << all;
        }
    }
}

TEST(SecretForms, WhatAValueCanShowUpAs) {
    struct Case {
        const char* name;
        Value value;
        // Forms that must be among the result. Others may be there too, unless this is empty: then
        // there must be none at all.
        std::vector<std::string> want;
        // Set when some part of the value is too short to mask, even if other parts have forms. An
        // empty value and blank lines do not count as too short.
        bool too_short;
    };
    // In the second case the leading blanks and the carriage return are trimmed, and the empty
    // line at the end neither gives a form nor sets too_short.
    const std::vector<Case> cases = {
        {"a string as it is", "supersecret", {"supersecret"}, false},
        {"each line on its own, without the blanks around it",
         "  first-line\r\nsecond-line\n\n",
         {"first-line", "second-line"},
         false},
        {"a short line is left out", "long-enough\nab", {"long-enough"}, true},
        {"three bytes", "abc", {}, true},
        {"empty", "", {}, false},
        {"an integer in decimal", int64_t{918273645}, {"918273645"}, false},
        {"a short number", int64_t{42}, {}, true},
        {"an integer above int64 in decimal", Value(uint64_t{UINT64_MAX}), {"18446744073709551615"}, false},
        {"a float in its shortest text", 12345.5, {"12345.5"}, false},
        {"each element of a list", std::vector<std::string>{"alpha-1", "beta-22"}, {"alpha-1", "beta-22"}, false},
        {"each element of a list of numbers", std::vector<int64_t>{1234567, 7654321}, {"1234567", "7654321"}, false},
        {"string members of an object, also nested",
         ValueMap{{"user", "someone"}, {"port", int64_t{5432}}, {"keys", ValueList{ValueMap{{"k", "nested-key"}}}}},
         {"nested-key", "someone"},
         false},
        {"booleans and null have no form", ValueList{true, Value()}, {}, false},
        {"quote and backslash escaped", "pa\"ss\\word", {"pa\"ss\\word", "pa\\\"ss\\\\word"}, false},
        {"control characters escaped", "tab\there\x01", {"tab\there\x01", "tab\\there\\u0001"}, false},
        {"< > & also as log lines escape them", "<a&b>", {"<a&b>", "\\u003ca\\u0026b\\u003e"}, false},
        {"outside ASCII also escaped, pairs beyond the first plane",
         "p\xc3\xa4ss\xf0\x9f\x94\x91",
         {"p\xc3\xa4ss\xf0\x9f\x94\x91", "p\\u00e4ss\\ud83d\\udd11"},
         false},
    };
    for (const auto& c : cases) {
        // The encoded spellings are checked against an encoder of their own elsewhere.
        SecretForms forms = SecretFormsOf(c.value);
        for (const std::string& text : forms.texts) {
            EXPECT_GE(text.size(), kShortestMaskedText) << c.name;
            // MaskedStream releases everything up to the last line feed at once. That is right
            // only as long as no form contains a line feed, since such a form could span the
            // released part and the rest.
            EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
        }
        for (const std::string& text : c.want) {
            EXPECT_NE(std::find(forms.texts.begin(), forms.texts.end(), text), forms.texts.end())
                << c.name << ": " << text;
        }
        // Checks both directions: "abc" must not come back through an encoded spelling either.
        EXPECT_EQ(forms.texts.empty(), c.want.empty()) << c.name;
        EXPECT_EQ(forms.too_short, c.too_short) << c.name;
    }
}

TEST(SecretMask, VersionMovesOnlyWhenSomethingNewIsMasked) {
    SecretMask secrets;
    EXPECT_EQ(secrets.Version(), 0u);
    EXPECT_EQ(secrets.Matcher(), nullptr);
    // False means that the value is not masked because it has no form long enough.
    EXPECT_FALSE(secrets.Add("abc"));
    EXPECT_EQ(secrets.Version(), 0u) << "nothing to mask yet";
    EXPECT_TRUE(secrets.Add("supersecret"));
    const uint64_t first = secrets.Version();
    EXPECT_NE(first, 0u);
    // True again although nothing changed: the result says that the value is masked, not that it
    // is new.
    EXPECT_TRUE(secrets.Add("supersecret"));
    EXPECT_EQ(secrets.Version(), first) << "the same value again";
    EXPECT_TRUE(secrets.Add("another-one"));
    EXPECT_NE(secrets.Version(), first);
    // The matcher fetched after the second Add covers the earlier value as well.
    EXPECT_EQ(masked(*secrets.Matcher(), "supersecret another-one"), "<HIDDEN> <HIDDEN>");
}

// The relay's view while another thread adds values: each line is masked with
// every value added before it was looked at.
TEST(SecretMask, ValuesAddedWhileOthersMask) {
    SecretMask secrets;
    // The number of values whose Add has returned. It is raised after the Add, so a reader never
    // expects a value that is still on its way in.
    std::atomic<int> added{0};
    std::thread adder([&] {
        for (int i = 0; i < 50; ++i) {
            secrets.Add(Value("secret-" + std::to_string(i)));
            // Pairs with the acquire load in the readers: whoever sees i + 1 also sees the effects
            // of the first i + 1 calls of Add.
            added.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> misses{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // One view for each thread, kept through all rounds, so it has to notice the values
            // added after it was made.
            SecretView view(secrets);
            for (int round = 0; round < 2000; ++round) {
                int known = added.load(std::memory_order_acquire);
                if (known == 0) continue;
                // The newest value known to be in: a count of 13 means "secret-12". With a stale
                // matcher that knows only "secret-1" the line would become "value <HIDDEN>2;", so
                // the full comparison counts that as a miss.
                std::string line = "value secret-" + std::to_string(known - 1) + ";";
                const SecretMatcher* matcher = view.Current();
                if (matcher == nullptr || masked(*matcher, line) != "value <HIDDEN>;") ++misses;
            }
        });
    }
    // All threads end before the count is read and before the mask they refer to goes out of
    // scope.
    adder.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);
}

// Runs the chunks through a stream of their own. Finish() belongs to the result, because a text
// without a closing line feed may still be partly held back.
std::string through_stream(const SecretMask& secrets, const std::vector<std::string>& chunks) {
    MaskedStream stream(secrets);
    std::string out;
    for (const auto& chunk : chunks) out += stream.Write(chunk);
    out += stream.Finish();
    return out;
}

TEST(MaskedStream, SecretSplitAcrossChunksIsFoundAtEveryCut) {
    SecretMask secrets;
    secrets.Add("supersecret123");
    secrets.Add("a-much-longer-second-secret-value");
    // "supersecret12" lacks only its last digit, so it may have to be held back and must then come
    // out unchanged. The second secret ends the text, with no line feed after it.
    const std::string text = "x supersecret123 y\npartial supersecret12 and a-much-longer-second-secret-value";
    const std::string want = "x <HIDDEN> y\npartial supersecret12 and <HIDDEN>";
    // The cuts at 0 and at the end give an empty chunk on one side.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(through_stream(secrets, {text.substr(0, cut), text.substr(cut)}), want) << "cut at " << cut;
        // The middle chunk grows from empty in steps of five bytes, so it can lie wholly inside a
        // secret, which is then spread over three chunks.
        for (size_t second = cut; second <= text.size(); second += 5) {
            ASSERT_EQ(
                through_stream(secrets, {text.substr(0, cut), text.substr(cut, second - cut), text.substr(second)}),
                want)
                << "cuts at " << cut << " and " << second;
        }
    }
}

TEST(MaskedStream, CompleteLinesAreNotHeldBack) {
    SecretMask secrets;
    secrets.Add("supersecret123");
    MaskedStream stream(secrets);
    // After the last line feed only the last MaxLength() - 1 bytes could begin a
    // form of the secret (its hex spelling is the longest).
    const size_t held = secrets.Matcher()->MaxLength() - 1;
    const std::string tail = "three: and then some more text, long enough to be partly released, sup";
    // The differences below are unsigned and would wrap if the tail were no longer than what is
    // held back.
    ASSERT_GT(tail.size(), held);
    // The hex spelling of the 14-byte secret has 28 digits, so 27 bytes are held. Of the 70 bytes
    // of the tail the first 43 come out, up to "long enough".
    EXPECT_EQ(stream.Write("one supersecret123\ntwo\n" + tail),
              "one <HIDDEN>\ntwo\n" + tail.substr(0, tail.size() - held));
    // The held bytes end in "sup", which now turns out to begin the secret. The other held - 3
    // bytes come out as they are, and the line feed releases everything.
    EXPECT_EQ(stream.Write("ersecret123\n"), tail.substr(tail.size() - held, held - 3) + "<HIDDEN>\n");
    EXPECT_EQ(stream.Finish(), "");
}

TEST(MaskedStream, NothingToMaskPassesTheChunkItself) {
    SecretMask secrets;
    MaskedStream stream(secrets);
    const std::string chunk = "no secrets here, and no line feed";
    // Comparing the pointers shows that the result is a view of the caller's own buffer and not a
    // copy, so it is valid only as long as that buffer is.
    EXPECT_EQ(stream.Write(chunk).data(), chunk.data());
    // With no secret there is nothing to wait for, so nothing is held although the chunk has no
    // line feed.
    EXPECT_EQ(stream.Finish(), "");
    secrets.Add("secret-from-now-on");
    EXPECT_EQ(through_stream(secrets, {"old secret-from-now-on"}), "old <HIDDEN>");
}

// The relay of one adapter with both writers captured: console lines and JSON file lines.
struct MaskedRelay {
    std::shared_ptr<MemoryOutput> console = std::make_shared<MemoryOutput>();
    std::shared_ptr<MemoryOutput> file = std::make_shared<MemoryOutput>();
    // Not given to the hook below: the tests hand it to the writers that take the adapter's
    // output, so lines are masked on their way in.
    SecretMask secrets;

    // Init sets up the logging that the free function WithField uses, so each new object redirects
    // it to its own two outputs. The writer made with true yields the JSON lines that the test
    // decodes.
    MaskedRelay() {
        Init("Ostrel CLI", {NewAdapterBufferHook(NewWriter(Level::Info, false, console, false),
                                                 NewWriter(Level::Info, true, file, false), Level::Info)});
    }
};

TEST(AdapterRelay, SecretsAreHiddenInTextAndJSONLines) {
    struct Case {
        const char* name;
        // Picks the writer for standard error, whose plain lines are logged as ERROR and not as
        // INFO.
        bool fromError;
        std::string line;
        std::string console;  // without the time
        // A plain line keeps its line feed in the JSON member, while a message taken from a JSON
        // line has none.
        std::string msg;
        std::string field;  // the member "detail" in the JSON file line, if any
    };
    const std::vector<Case> cases = {
        {"plain line", false, "token is supersecret123", "[scan] INFO: token is <HIDDEN>", "token is <HIDDEN>\n", ""},
        {"standard error", true, "supersecret123 failed", "[scan] ERROR: <HIDDEN> failed", "<HIDDEN> failed\n", ""},
        {"JSON message and field", false,
         R"({"level":"info","time":"2024-03-05T14:07:09+01:00","msg":"token supersecret123","detail":"x supersecret123"})",
         "[scan] INFO: token <HIDDEN>", "token <HIDDEN>", "x <HIDDEN>"},
        {"JSON-escaped form", false, R"({"level":"info","time":"2024-03-05T14:07:09+01:00","msg":"q=pa\"ss<word>"})",
         "[scan] INFO: q=<HIDDEN>", "q=<HIDDEN>", ""},
    };
    for (const auto& c : cases) {
        MaskedRelay relay;
        relay.secrets.Add("supersecret123");
        // Within a JSON line the quote of this value is preceded by a backslash, so only its
        // escaped form can be found there.
        relay.secrets.Add("pa\"ss<word>");
        WithField("getLock", "scan").Info("");
        auto writer = c.fromError ? NewStderrWriter("scan", relay.secrets) : NewStdoutWriter("scan", relay.secrets);
        writer->Write(c.line + "\n");
        // The captured lines are read only after this entry has followed the adapter's output.
        WithField("adapterComplete", "scan").Info("");
        // Exactly one line: neither the getLock entry nor the adapterComplete entry may show up on
        // the console.
        ASSERT_EQ(relay.console->lines().size(), 1u) << c.name;
        EXPECT_EQ(without_time(relay.console->lines()[0]), c.console) << c.name;
        auto members = DecodeJSONObject(relay.file->lines().at(0));
        ASSERT_TRUE(members.has_value()) << c.name;
        EXPECT_EQ(members->at("msg"), Value(c.msg)) << c.name;
        if (!c.field.empty()) {
            EXPECT_EQ(members->at("detail"), Value(c.field)) << c.name;
        }
    }
}

TEST(CaptureFiles, SecretsAreHiddenAndOnlyTheOwnerMayRead) {
    SecretMask secrets;
    secrets.Add("supersecret123");
    // The first argument becomes the head of both files, as the comparisons below show.
    auto files = CreateStdLogFiles("prog data.json\n", scratch_dir() + "/adapter", secrets);
    ASSERT_TRUE(files.has_value()) << files.error().text();
    // The secret is split over two writes to the same file, so the masking has to carry on from
    // one Write to the next.
    ASSERT_TRUE(files->out.Write("token super").has_value());
    ASSERT_TRUE(files->out.Write("secret123 end").has_value());
    ASSERT_TRUE(files->err.Write("supersecret123").has_value());
    // Closing comes before reading, since the end of the text may still be held back until the
    // file knows that nothing follows.
    ASSERT_TRUE(files->out.Close().has_value());
    ASSERT_TRUE(files->err.Close().has_value());
    EXPECT_EQ(read_file(files->out.Path()), "prog data.json\ntoken <HIDDEN> end");
    EXPECT_EQ(read_file(files->err.Path()), "prog data.json\n<HIDDEN>");
    for (const auto* file : {&files->out, &files->err}) {
        struct stat st {};
        ASSERT_EQ(::stat(file->Path().c_str(), &st), 0);
        // The mask drops the file type bits. The rest must be exactly 0600: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file->Path();
    }
}

}  // namespace
}  // namespace ostrel::log
