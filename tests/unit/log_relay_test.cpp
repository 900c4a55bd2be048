/*
 * Checks how adapter output is cut into lines, turned into log entries and put in order on its way
 * to the console and the log file. Chunks written to an adapter's writer are split at line feeds;
 * a line that is a JSON record keeps its own level, time and fields, and other lines become plain
 * entries. Control entries carrying "getLock" and "adapterComplete" register an adapter and end
 * it. The adapter holding the lock is written at once, while other adapters and the program wait
 * for their turn. Info, WithField and the adapter writers take no logger argument, so the relay
 * tests call Init first, mostly by building a Relay, and then compare captured lines.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/adapter_buffer_hook.hpp"
#include "log/adapter_relay.hpp"
#include "log/common_writer.hpp"
#include "log/logger.hpp"
#include "log/relayed_lines.hpp"

namespace ostrel::log {
namespace {

using testing::MemoryOutput;
using testing::without_time;

// The run's logger with both writers captured: console lines and JSON file lines.
struct Relay {
    // Shared with the writer made in the constructor, so a test can read what was written while
    // the logger is still installed.
    std::shared_ptr<MemoryOutput> console = std::make_shared<MemoryOutput>();
    std::shared_ptr<MemoryOutput> file = std::make_shared<MemoryOutput>();

    // The same level goes to both writers and to the hook. The console writer gets the text layout
    // without colour, the file writer gets JSON.
    explicit Relay(Level level = Level::Info) {
        Init("Ostrel CLI", {NewAdapterBufferHook(NewWriter(level, false, console, false),
                                                 NewWriter(level, true, file, false), level)});
    }
    // Console lines with the time taken off, since most entries carry the moment they were logged
    // and could not be compared with fixed text.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& line : console->lines()) out.push_back(without_time(line));
        return out;
    }
};

// Registers an adapter with the relay. The name travels as a field and the message stays empty,
// because the entry is a signal to the hook and not a line for the log.
void get_lock(const std::string& name) { WithField("getLock", name).Info(""); }
// Ends the adapter's turn. If it holds the lock, this is the point where lines held back behind it
// are let out.
void complete(const std::string& name) { WithField("adapterComplete", name).Info(""); }
// Uses a new writer for each call, which works because the added line feed ends the line within
// this one Write and leaves nothing to flush.
void adapter_says(const std::string& name, const std::string& text) { NewStdoutWriter(name)->Write(text + "\n"); }

TEST(LogWriter, SplitsChunksIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // Whether Flush is called after the last chunk; without it, text after the last line feed
        // must not show up in `want`.
        bool flush;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"several lines in one chunk", {"a\nb\n"}, false, {"a\n", "b\n"}},
        {"a line split across chunks", {"par", "tial\n"}, false, {"partial\n"}},
        {"lines spanning three chunks", {"a", "b\nc", "d\n"}, false, {"ab\n", "cd\n"}},
        {"empty lines", {"\n\n"}, false, {"\n", "\n"}},
        {"unterminated line waits", {"x\ny"}, false, {"x\n"}},
        {"flush hands on the last line with a line feed", {"x\ny"}, true, {"x\n", "y\n"}},
        {"flush with nothing left", {"x\n"}, true, {"x\n"}},
        {"flush of an empty stream", {}, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // The callback gets a view of the line, so the text is copied into `got` to outlast the
        // call.
        LogWriter writer([&got](std::string_view line, const Timestamp&) { got.emplace_back(line); });
        // The whole chunk counts as taken even when its tail is kept for later: "par" returns 3
        // although no line has come out yet.
        for (const auto& chunk : c.chunks) EXPECT_EQ(writer.Write(chunk), chunk.size());
        if (c.flush) writer.Flush();
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(LogWriter, LinesCarryTheTimeTheirChunkWasRead) {
    std::vector<std::pair<std::string, Timestamp>> got;
    LogWriter writer([&got](std::string_view line, const Timestamp& read) { got.emplace_back(line, read); });
    // Window i belongs to chunk i, and the flush adds a fourth at index 3.
    std::vector<std::pair<Timestamp, Timestamp>> around;  // before and after each chunk
    for (std::string_view chunk : {"a\nb", "c\nd\n", "e"}) {
        const Timestamp before = Timestamp::Now();
        writer.Write(chunk);
        // Puts at least 2 ms between this read and the next window, so a line stamped with the
        // time of an earlier chunk would fall before its window and fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        around.emplace_back(before, Timestamp::Now());
    }
    const Timestamp beforeFlush = Timestamp::Now();
    writer.Flush();
    around.emplace_back(beforeFlush, Timestamp::Now());
    ASSERT_EQ(got.size(), 4u);
    // "a" in the first chunk; "bc" and "d" ended in the second; "e" at the flush.
    const size_t chunkOf[] = {0, 1, 1, 3};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i].second.at, around[chunkOf[i]].first.at) << got[i].first;
        EXPECT_LE(got[i].second.at, around[chunkOf[i]].second.at) << got[i].first;
    }
    // Both lines ended in the chunk "c\nd\n", which has a single read time. They must be equal,
    // even though "bc" began in the chunk before.
    EXPECT_EQ(got[1].second, got[2].second);
}

TEST(ParseJSONToEntry, AdapterRecordBecomesEntry) {
    // Stands for the adapter the line came from: its "adapterName" must win over the "other" that
    // the record claims.
    FieldLogger scan = Sub("scan").WithField("adapterName", "scan");
    auto entry = ParseJSONToEntry(
        R"({"level":"warn","time":"2024-03-05T14:07:09+01:00","msg":"x","step":3,"logger":"own","adapterName":"other","getLock":"z"})"
        "\n",
        &scan);
    ASSERT_TRUE(entry.has_value()) << entry.error().text();
    EXPECT_EQ(entry->level, Level::Warning);
    EXPECT_EQ(entry->message, "x");
    // 14:07:09 at +01:00 is 13:07:09 UTC, hence the 13 hours.
    EXPECT_EQ(entry->time, (Timestamp{std::chrono::sys_days{std::chrono::March / 5 / 2024} + std::chrono::hours(13) +
                                          std::chrono::minutes(7) + std::chrono::seconds(9),
                                      std::nullopt}));
    // Relay control members stay the relay's: an adapter cannot speak for another one.
    EXPECT_EQ(entry->fields,
              (Fields{{"adapterName", "scan"}, {"logger", "own"}, {"parsed", true}, {"step", int64_t{3}}}));

    // Without a logger no adapter fields are added, so "parsed" is the only one. The line also
    // shows that an upper-case level, the console's time layout and an empty message are accepted.
    auto without_logger = ParseJSONToEntry(R"({"level":"INFO","time":"2024-03-05 14:07:09.1234 CET","msg":""})");
    ASSERT_TRUE(without_logger.has_value());
    EXPECT_EQ(without_logger->fields, (Fields{{"parsed", true}}));
}

TEST(ParseJSONToEntry, LinesThatAreNotRecords) {
    struct Case {
        const char* line;
        // Set only where the relay's own wording is expected. A member of the wrong type, such as
        // a level of 4 or a message in an array, gives the same text as a missing one.
        const char* error;  // nullptr: any error
    };
    const Case cases[] = {
        {"plain text\n", nullptr},
        {"[1,2]\n", nullptr},
        {"{not json}\n", nullptr},
        {"{\"level\":\"info\"} trailing\n", nullptr},
        {R"({"time":"2024-03-05T14:07:09Z","msg":"m"})", "can not find log level field in parsed structure log"},
        {R"({"level":4,"time":"2024-03-05T14:07:09Z","msg":"m"})",
         "can not find log level field in parsed structure log"},
        {R"({"level":"loud","time":"2024-03-05T14:07:09Z","msg":"m"})", nullptr},
        {R"({"level":"info","msg":"m"})", "can not find log time field in parsed structure log"},
        {R"({"level":"info","time":"yesterday","msg":"m"})", nullptr},
        {R"({"level":"info","time":"2024-03-05T14:07:09Z"})", "can not find log msg field in parsed structure log"},
        {R"({"level":"info","time":"2024-03-05T14:07:09Z","msg":["m"]})",
         "can not find log msg field in parsed structure log"},
    };
    for (const auto& c : cases) {
        auto entry = ParseJSONToEntry(c.line);
        ASSERT_FALSE(entry.has_value()) << c.line;
        if (c.error != nullptr) {
            EXPECT_EQ(entry.error().text(), c.error) << c.line;
        }
    }
}

TEST(ParseJSONToEntry, DeeplyNestedValueIsRefusedNotACrash) {
    std::string line = R"({"level":"info","time":"2024-03-05T14:07:09Z","msg":"m","deep":)";
    // The brackets balance and level, time and message are all present, so depth is the only thing
    // left to refuse.
    line += std::string(20000, '[') + std::string(20000, ']') + "}";
    EXPECT_FALSE(ParseJSONToEntry(line).has_value());
}

TEST(AdapterRelay, LinesBecomeEntriesOfTheAdapter) {
    Relay relay;
    // Registration has to come first: lines of an adapter that never registered are dropped.
    get_lock("scan");
    auto out = NewStdoutWriter("scan");
    auto err = NewStderrWriter("scan");
    // One chunk with both kinds of line: "plain" becomes an INFO entry, the record keeps its own
    // level and time.
    out->Write(
        "plain\n"
        R"({"level":"warn","time":"2024-03-05T14:07:09.25+01:00","msg":"x","step":3})"
        "\n");
    // Trace lies below the Info level of this Relay, so the record is missing from the six lines
    // expected below.
    out->Write(R"({"level":"trace","time":"2024-03-05T14:07:09Z","msg":"dropped"})"
               "\n");
    out->Write(R"({"level":"panic","time":"2024-03-05T14:07:10Z","msg":"p"})"
               "\n");
    // A fatal level in an adapter's record is only written. The test runs on after it, whereas the
    // program's own Fatal ends the process.
    out->Write(R"({"level":"fatal","time":"2024-03-05T14:07:11Z","msg":"f"})"
               "\n");
    // Plain lines from standard error become ERROR entries. The second one has no line feed and
    // stays in the writer until the flush.
    err->Write("oops\nno final line feed");
    // Flushing comes before complete, so that the unfinished line still arrives while "scan" holds
    // the lock.
    out->Flush();
    err->Flush();
    complete("scan");

    EXPECT_EQ(relay.lines(),
              (std::vector<std::string>{"[scan] INFO: plain", "[scan] WARNING: x", "[scan] PANIC: p", "[scan] FATAL: f",
                                        "[scan] ERROR: oops", "[scan] ERROR: no final line feed"}));
    auto console = relay.console->lines();
    ASSERT_EQ(console.size(), 6u);
    // The time is the record's own, not the time of reading, and its fraction .25 is shown with
    // four digits.
    EXPECT_EQ(console[1], "2024-03-05 14:07:09.2500 CET [scan] WARNING: x");
    EXPECT_EQ(console[2], "2024-03-05 14:07:10.0000 UTC [scan] PANIC: p");
    auto file = relay.file->lines();
    ASSERT_EQ(file.size(), 6u);
    // In the JSON file a plain line keeps its line feed in "msg". Its time is the moment of
    // reading, so only the part before it is compared.
    EXPECT_TRUE(file[0].starts_with(R"({"adapterName":"scan","level":"info","logger":"scan","msg":"plain\n","time":")"))
        << file[0];
    // "warn" is written under its full name, and "parsed" marks an entry that came from a record.
    EXPECT_EQ(file[1], R"({"adapterName":"scan","level":"warning","logger":"scan","msg":"x","parsed":true,"step":3,)"
                       R"("time":"2024-03-05 14:07:09.2500 CET"})");
    EXPECT_TRUE(file[4].starts_with(R"({"adapterName":"scan","level":"error","logger":"scan","msg":"oops\n",)"));
}

TEST(AdapterRelay, ProgramLinesAreWrittenAtOnceWhenNoAdapterHoldsTheLock) {
    Relay relay;
    Info("before");
    EXPECT_EQ(relay.lines(), std::vector<std::string>{"[Ostrel CLI] INFO: before"});
    get_lock("a");
    complete("a");
    Info("after");
    // Nothing may sit unflushed in the output, or a program line could stay unseen while no
    // adapter is running.
    EXPECT_EQ(relay.console->pending(), "");
    EXPECT_EQ(relay.lines().back(), "[Ostrel CLI] INFO: after");
    // Two lines are "before" and "after"; the two control entries in between would make it four.
    EXPECT_EQ(relay.file->lines().size(), 2u) << "control entries are never written";
}

TEST(AdapterRelay, FirstRegisteredAdapterFirstProgramLinesAfterTheHolder) {
    Relay relay;
    get_lock("A");
    get_lock("B");
    Info("p1");
    adapter_says("A", "a1");
    adapter_says("B", "b1");
    Info("p2");
    adapter_says("A", "a2");
    // Only the holder's lines are out. p1, p2 and b1 are held, although p1 was logged before a1.
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[A] INFO: a1", "[A] INFO: a2"}));
    complete("A");
    // B holds the lock now, but what it said while waiting still goes first, so b1 comes before
    // b2.
    adapter_says("B", "b2");
    Info("p3");
    complete("B");
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[A] INFO: a1", "[A] INFO: a2", "[Ostrel CLI] INFO: p1",
                                                       "[Ostrel CLI] INFO: p2", "[B] INFO: b1", "[B] INFO: b2",
                                                       "[Ostrel CLI] INFO: p3"}));
    EXPECT_EQ(relay.file->lines().size(), 7u);
}

TEST(AdapterRelay, WaiterThatFinishesFirstIsWrittenRightAfterTheHolder) {
    Relay relay;
    get_lock("A");
    get_lock("B");
    get_lock("C");
    adapter_says("B", "b1");
    // Ending while waiting writes nothing yet: b1 stays held until A gives up the lock.
    complete("B");
    adapter_says("C", "c1");
    adapter_says("A", "a1");
    Info("p1");
    complete("A");
    // B never held the lock; C did, and its line waits for its next line or its end.
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[A] INFO: a1", "[Ostrel CLI] INFO: p1", "[B] INFO: b1"}));
    // C has the lock by now, so p2 is held behind it and comes out after c1.
    Info("p2");
    complete("C");
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[A] INFO: a1", "[Ostrel CLI] INFO: p1", "[B] INFO: b1",
                                                       "[C] INFO: c1", "[Ostrel CLI] INFO: p2"}));
}

TEST(AdapterRelay, ProgramLineAboutAnEndedAdapterFollowsItsHeldLines) {
    Relay relay;
    get_lock("A");
    get_lock("B");
    adapter_says("B", "traceback");
    complete("B");
    // A program entry logged under B's name. It has to wait behind "traceback", or the failure
    // would be shown before the output that explains it.
    Sub("B").Error("Adapter failed: exit status 1");
    // Sharing the holder's name does not make this an adapter line: it is held like p1 and comes
    // after a1, which is logged later.
    Sub("A").Info("about A while it runs");
    Info("p1");
    adapter_says("A", "a1");
    complete("A");
    // A has completed and nothing is held any more, so this line is written directly.
    Sub("B").Info("after B's lines are out");
    EXPECT_EQ(relay.lines(),
              (std::vector<std::string>{"[A] INFO: a1", "[A] INFO: about A while it runs", "[Ostrel CLI] INFO: p1",
                                        "[B] INFO: traceback", "[B] ERROR: Adapter failed: exit status 1",
                                        "[B] INFO: after B's lines are out"}));
}

TEST(AdapterRelay, AdapterRegisteringAfterTheLastHolderFinishedTakesTheLock) {
    Relay relay;
    get_lock("A");
    get_lock("B");
    complete("B");
    complete("A");  // the queue runs empty; the finished A stays the holder
    // The finished A must not keep C waiting: C takes the lock as it registers, which is why c1
    // appears at once and p1 is held.
    get_lock("C");
    adapter_says("C", "c1");
    Info("p1");
    EXPECT_EQ(relay.lines(), std::vector<std::string>{"[C] INFO: c1"});
    complete("C");
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[C] INFO: c1", "[Ostrel CLI] INFO: p1"}));
}

TEST(AdapterRelay, LockPassesToTheNextAdapterAfterAFreeHook) {
    Relay relay;
    get_lock("A");
    complete("A");
    get_lock("B");
    get_lock("A");  // registered before: nothing changes
    Info("held");
    adapter_says("B", "b1");
    adapter_says("ghost", "never registered, dropped");
    // The end of an unregistered adapter must not release B's lock; "held" is still missing from
    // the check that follows.
    complete("ghost");
    EXPECT_EQ(relay.lines(), std::vector<std::string>{"[B] INFO: b1"});
    complete("B");
    EXPECT_EQ(relay.lines(), (std::vector<std::string>{"[B] INFO: b1", "[Ostrel CLI] INFO: held"}));
}

TEST(AdapterRelay, WriterFailureIsReportedAndTheOtherWriterStillWrites) {
    auto file = std::make_shared<MemoryOutput>();
    Init("Ostrel CLI",
         {NewAdapterBufferHook(NewWriter(Level::Info, false, std::make_shared<testing::BrokenOutput>(), false),
                               NewWriter(Level::Info, false, file, false), Level::Info)});
    ::testing::internal::CaptureStderr();
    Info("x");
    // The console writer's error goes to standard error exactly once, and the file's line below
    // shows that the entry was not given up.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to fire console hook: write /dev/full: no space left on device\n");
    EXPECT_EQ(file->lines().size(), 1u);
}

TEST(AdapterRelay, ChunkOfLinesIsFlushedOnceAtItsEnd) {
    Relay relay;
    get_lock("A");
    auto out = NewStdoutWriter("A");
    std::string chunk;
    for (int i = 0; i < 100; ++i) chunk += "line " + std::to_string(i) + "\n";
    out->Write(chunk);
    // Checked before any Flush or complete, so the end of the chunk alone must have pushed all 100
    // lines out.
    EXPECT_EQ(relay.console->pending(), "");
    EXPECT_EQ(relay.console->lines().size(), 100u);
    EXPECT_EQ(relay.file->lines().size(), 100u);
}

// Hands every call on to a writer, hiding what kind of hook it is.
class Forwarding final : public Hook {
public:
    explicit Forwarding(std::shared_ptr<Hook> to) : to_(std::move(to)) {}
    std::vector<Level> Levels() const override { return to_->Levels(); }
    Status Fire(const Entry& entry) override { return to_->Fire(entry); }
    Status Flush() override { return to_->Flush(); }

private:
    // Typed as the base class, so the buffer hook sees a Forwarding and cannot tell which writer,
    // or which layout, is behind it.
    std::shared_ptr<Hook> to_;
};

TEST(AdapterRelay, EachWriterGetsTheBytesOfItsOwnLayout) {
    // Adapter records with their own times, so that two runs write the same bytes.
    const std::string stream = R"({"level":"warn","time":"2024-03-05T14:07:09.25+01:00","msg":"careful","step":3})"
                               "\n"
                               R"({"level":"error","time":"2024-03-05T14:07:10Z","msg":"broken","extras":"x,y"})"
                               "\n"
                               R"({"level":"info","time":"2024-03-05T14:07:11Z","msg":"fine <&>"})"
                               "\n";
    struct Layout {
        bool consoleJson;
        bool consoleColor;
        bool fileJson;
    };
    const Layout layouts[] = {
        {false, false, false}, {false, true, false}, {true, false, false}, {false, false, true}, {true, false, true},
    };
    // What the console and the file get; `hidden` hides the writers' kind from the hook.
    auto relayed = [&](const Layout& layout, bool hidden) {
        auto console = std::make_shared<MemoryOutput>();
        auto file = std::make_shared<MemoryOutput>();
        std::shared_ptr<Hook> consoleWriter = NewWriter(Level::Info, layout.consoleJson, console, layout.consoleColor);
        std::shared_ptr<Hook> fileWriter = NewWriter(Level::Info, layout.fileJson, file, false);
        // The wrapped run gives the reference bytes, produced by the same writers through nothing
        // but the Hook interface.
        if (hidden) {
            consoleWriter = std::make_shared<Forwarding>(consoleWriter);
            fileWriter = std::make_shared<Forwarding>(fileWriter);
        }
        // A new hook for each run starts with no adapters registered, so the name "layout" can be
        // used again.
        Init("Ostrel CLI", {NewAdapterBufferHook(consoleWriter, fileWriter, Level::Info)});
        get_lock("layout");
        auto out = NewStdoutWriter("layout");
        out->Write(stream);
        out->Flush();
        complete("layout");
        return std::pair{console->flushed(), file->flushed()};
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(::testing::Message() << "console json " << layout.consoleJson << ", colour " << layout.consoleColor
                                          << ", file json " << layout.fileJson);
        // The two runs must agree byte for byte. This can hold only because the times come from
        // the records and not from the clock.
        auto [console, file] = relayed(layout, false);
        auto [wantConsole, wantFile] = relayed(layout, true);
        EXPECT_EQ(console, wantConsole);
        EXPECT_EQ(file, wantFile);
        EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3);
        EXPECT_EQ(console.find("\x1b[") != std::string::npos, layout.consoleColor && !layout.consoleJson);
        // The file writer is made without colour in every layout, so colour codes chosen for the
        // console must not leak into it.
        EXPECT_EQ(file.find("\x1b["), std::string::npos);
    }
}

TEST(AdapterRelay, LinesAreCountedForEachAdapter) {
    Relay relay;
    constexpr int kLines = 500;
    // Names of this test alone: the counts last as long as the process.
    auto run = [](const std::string& name, int lines) {
        get_lock(name);
        auto out = NewStdoutWriter(name);
        auto err = NewStderrWriter(name);
        for (int i = 0; i < lines; ++i) {
            out->Write("out " + std::to_string(i) + "\n");
            // Every fifth pass adds an error line: 100 for 500 passes, 50 for 250.
            if (i % 5 == 0) err->Write("err\n");
        }
        // Has no line feed, so it becomes a line, and is counted, only at the flush. That is the 1
        // in the sums below.
        out->Write("unterminated");
        out->Flush();
        err->Flush();
        complete(name);
    };
    // Either thread may get the lock first. The counts must not depend on that, nor on whether a
    // line was held back.
    std::thread a(run, "counted-a", kLines);
    std::thread b(run, "counted-b", kLines / 2);
    a.join();
    b.join();
    // 500 + 100 + 1 = 601; for the other adapter 250 + 50 + 1 = 301. Both output streams count
    // towards one name.
    EXPECT_EQ(RelayedLines("counted-a"), size_t{kLines + kLines / 5 + 1});
    EXPECT_EQ(RelayedLines("counted-b"), size_t{kLines / 2 + kLines / 10 + 1});
    // Asking for a name that never logged gives zero.
    EXPECT_EQ(RelayedLines("counted-never"), 0u);
}

TEST(AdapterRelayDeathTest, FatalWritesWhatIsHeldBackAndEndsWithOne) {
    // A real file is needed: EXPECT_EXIT runs its statement in a child process, and output
    // captured in memory would be lost with it.
    std::string path = testing::scratch_dir() + "/ostrel.log";
    EXPECT_EXIT(
        {
            auto file = CreateFileOutput(path);
            if (!file) std::_Exit(7);
            Init("Ostrel CLI",
                 {NewAdapterBufferHook(NewWriter(Level::Info, false, *file, false),
                                       NewWriter(Level::Info, false, std::make_shared<MemoryOutput>(), false),
                                       Level::Info)});
            get_lock("A");
            get_lock("B");
            adapter_says("B", "b1");
            adapter_says("A", "a1");
            Info("p1");
            Fatal("cannot go on");
        },
        ::testing::ExitedWithCode(1), "");
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(without_time(line));
    // A held the lock, so a1 was already out. Fatal then writes the waiting adapter's line before
    // the program's, the reverse of the order when a holder completes, and its own message last.
    EXPECT_EQ(lines, (std::vector<std::string>{"[A] INFO: a1", "[B] INFO: b1", "[Ostrel CLI] INFO: p1",
                                               "[Ostrel CLI] FATAL: cannot go on"}));
}

// Adapters and the program logging from their own threads at once.
TEST(AdapterRelay, ConcurrentAdaptersStayTogether) {
    Relay relay;
    constexpr int kLines = 2000;
    // Guards the two flags below, which the condition variable announces to the waiting threads.
    std::mutex mu;
    std::condition_variable cv;
    bool a_registered = false;
    bool program_done = false;

    auto run = [&](const std::string& name, bool first) {
        // B registers only after A, which makes A the holder in every run.
        if (!first) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return a_registered; });
        }
        get_lock(name);
        if (first) {
            std::lock_guard lock(mu);
            a_registered = true;
            cv.notify_all();
        }
        auto out = NewStdoutWriter(name);
        auto err = NewStderrWriter(name);
        for (int i = 0; i < kLines; ++i) {
            std::string line = name + " " + std::to_string(i) + "\n";
            // Split each line across two chunks to exercise the splitter under load.
            out->Write(std::string_view(line).substr(0, 2));
            // The first piece is the name and a space, the second the number and the line feed: "A
            // " and then "17\n".
            out->Write(std::string_view(line).substr(2));
            if (i % 100 == 0) err->Write(name + " err " + std::to_string(i) + "\n");
        }
        out->Flush();
        err->Flush();
        // A keeps the lock until the program has logged its 50 lines. If it ended sooner, some of
        // them could be written among B's lines.
        if (first) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return program_done; });
        }
        complete(name);
    };

    std::thread a(run, "A", true);
    std::thread b(run, "B", false);
    {
        std::unique_lock lock(mu);
        // A has to hold the lock before the first program line, which would otherwise be written
        // at once, ahead of A's block.
        cv.wait(lock, [&] { return a_registered; });
    }
    for (int i = 0; i < 50; ++i) Info("program %d", i);
    {
        std::lock_guard lock(mu);
        program_done = true;
        cv.notify_all();
    }
    a.join();
    b.join();

    auto lines = relay.lines();
    // 2000 output lines and 20 error lines make 2020 for each adapter, and 4090 lines with the
    // program's 50.
    const size_t per_adapter = kLines + kLines / 100;
    ASSERT_EQ(lines.size(), 2 * per_adapter + 50);
    int next_out[2] = {0, 0};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t block = i < per_adapter ? 0 : (i < per_adapter + 50 ? 1 : 2);
        if (block == 1) {
            EXPECT_EQ(line, "[Ostrel CLI] INFO: program " + std::to_string(i - per_adapter));
            continue;
        }
        int who = block == 0 ? 0 : 1;
        std::string name = who == 0 ? "A" : "B";
        ASSERT_TRUE(line.starts_with("[" + name + "] ")) << i << ": " << line;
        // Output lines must count up without a gap. Error lines are checked only for lying in
        // their adapter's block.
        if (line.find(" INFO: ") != std::string::npos) {
            EXPECT_EQ(line, "[" + name + "] INFO: " + name + " " + std::to_string(next_out[who]++));
        }
    }
    // The loop alone would not notice output lines missing at the end of a block; the final
    // counters do.
    EXPECT_EQ(next_out[0], kLines);
    EXPECT_EQ(next_out[1], kLines);
    EXPECT_EQ(relay.file->lines().size(), lines.size());
}

}  // namespace
}  // namespace ostrel::log
