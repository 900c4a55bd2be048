/*
 * Installs a process-wide logger with InitStartup or Init, logs through it, and checks what
 * arrives at the far end. RecordingHook keeps whole entries, so fields and levels can be compared;
 * MemoryOutput behind NewWriter keeps formatted lines and tells flushed ones from pending ones.
 * The logger is shared state that stays in place until the next Init, so a test must install its
 * own before it logs. The fatal case runs in a child process and leaves its line in a real file.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/common_writer.hpp"
#include "log/logger.hpp"
#include "log/output.hpp"

namespace ostrel::log {
namespace {

using testing::MemoryOutput;
using testing::RecordingHook;
using testing::without_time;

// The time differs from run to run and would rule out an exact comparison.
std::vector<std::string> untimed(const MemoryOutput& out) {
    std::vector<std::string> lines;
    for (const auto& line : out.lines()) lines.push_back(without_time(line));
    return lines;
}

TEST(StartupLogger, ConsoleLinesAtInfoNamedDefault) {
    auto out = std::make_shared<MemoryOutput>();
    InitStartup(out, false);
    Info("Using label %q", "latest");
    Debug("not shown");
    // Without arguments the text is not treated as a format, so the percent sign comes out as
    // written.
    Warn("100% literal without arguments");
    EXPECT_EQ(untimed(*out), (std::vector<std::string>{"[default] INFO: Using label \"latest\"",
                                                       "[default] WARNING: 100% literal without arguments"}));
    EXPECT_EQ(out->pending(), "");
}

TEST(Logger, EntriesCarryTheirFieldsAndTheLoggerName) {
    auto hook = std::make_shared<RecordingHook>();
    Init("Ostrel CLI", {hook});
    Info("plain");
    // A later field replaces an earlier one of the same name: step is first 3, then 4. Sub
    // likewise puts resolver where the program's name would stand.
    Sub("resolver").WithField("step", 3).WithFields({{"a", "b"}, {"step", 4}}).Warn("got %d of %s", 2, "x");
    WithField("error", ostrel::Error("it broke")).Error(ostrel::Error("some failure"));
    Debug("debug reaches the hooks");
    Trace("trace does not");
    Logf(Level::Panic, "p%s", "anic");

    auto entries = hook->entries();
    // Six calls give five entries because Trace is left out, so index 3 is the debug entry and
    // index 4 the panic one.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].level, Level::Info);
    EXPECT_EQ(entries[0].message, "plain");
    EXPECT_EQ(entries[0].fields, (Fields{{"logger", "Ostrel CLI"}}));
    EXPECT_EQ(entries[1].level, Level::Warning);
    EXPECT_EQ(entries[1].message, "got 2 of x");
    EXPECT_EQ(entries[1].fields, (Fields{{"a", "b"}, {"logger", "resolver"}, {"step", 4}}));
    EXPECT_EQ(entries[2].level, Level::Error);
    EXPECT_EQ(entries[2].message, "some failure");
    EXPECT_EQ(entries[2].fields, (Fields{{"error", "it broke"}, {"logger", "Ostrel CLI"}}));
    EXPECT_EQ(entries[3].level, Level::Debug);
    EXPECT_EQ(entries[4].level, Level::Panic);  // logged like any other level; the program goes on
    EXPECT_EQ(entries[4].message, "panic");
}

TEST(Logger, SubCreatedEarlyLogsThroughTheLoggerInstalledLater) {
    auto early = std::make_shared<RecordingHook>();
    Init("first", {early});
    FieldLogger manager = Sub("manager");
    auto later = std::make_shared<RecordingHook>();
    Init("Ostrel CLI", {later});
    // manager was made while the first logger was installed, yet its line reaches the second: the
    // target is looked up when a line is logged, not when Sub is called.
    manager.Info("after");
    EXPECT_TRUE(early->entries().empty());
    ASSERT_EQ(later->entries().size(), 1u);
    EXPECT_EQ(later->entries()[0].fields, (Fields{{"logger", "manager"}}));
}

TEST(Logger, HooksReceiveOnlyTheirLevels) {
    auto info_out = std::make_shared<MemoryOutput>();
    auto debug_out = std::make_shared<MemoryOutput>();
    auto info_writer = NewWriter(Level::Info, false, info_out, false);
    EXPECT_EQ(info_writer->Levels(),
              (std::vector<Level>{Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info}));
    Init("Ostrel CLI", {info_writer, NewWriter(Level::Debug, true, debug_out, false)});
    Debug("details");
    Info("news");
    EXPECT_EQ(untimed(*info_out), std::vector<std::string>{"[Ostrel CLI] INFO: news"});
    ASSERT_EQ(debug_out->lines().size(), 2u);
    EXPECT_TRUE(debug_out->lines()[0].starts_with(R"({"level":"debug","logger":"Ostrel CLI","msg":"details",)"));
}

TEST(Logger, EveryCallIsFlushedUnlessDeferred) {
    auto out = std::make_shared<MemoryOutput>();
    Init("Ostrel CLI", {NewWriter(Level::Debug, false, out, false)});
    Info("one");
    EXPECT_EQ(out->pending(), "");
    EXPECT_EQ(untimed(*out), std::vector<std::string>{"[Ostrel CLI] INFO: one"});
    {
        // The end of inner must not flush while outer is still open. When outer goes out of scope
        // both lines are handed on, which makes 1 + 2 = 3.
        DeferredFlush outer;
        Info("two");
        {
            DeferredFlush inner;
            Info("three");
        }
        EXPECT_EQ(out->lines().size(), 1u) << "nothing flushed while a batch is open";
        EXPECT_NE(out->pending(), "");
    }
    EXPECT_EQ(out->pending(), "");
    EXPECT_EQ(out->lines().size(), 3u);
}

TEST(Logger, FailingHookIsReportedAndLoggingGoesOn) {
    auto good = std::make_shared<RecordingHook>();
    // The broken hook comes first, so the entry in good shows that a failure does not stop the
    // hooks after it.
    Init("Ostrel CLI", {NewWriter(Level::Debug, false, std::make_shared<testing::BrokenOutput>(), false), good});
    ::testing::internal::CaptureStderr();
    Info("x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to fire hook: write /dev/full: no space left on device\n");
    EXPECT_EQ(good->entries().size(), 1u);
}

TEST(Logger, LogFileOnAFullDiskIsReportedOnce) {
    // Opening /dev/full works and writing to it fails, so the error appears while logging and not
    // here.
    auto full = CreateFileOutput("/dev/full");
    ASSERT_TRUE(full.has_value()) << full.error().text();
    auto good = std::make_shared<RecordingHook>();
    Init("Ostrel CLI", {NewWriter(Level::Debug, false, *full, false), good});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) Info("line %d", i);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to fire hook: write /dev/full: no space left on device\n");
    EXPECT_EQ(good->entries().size(), 50u);
}

TEST(LoggerDeathTest, FatalWritesItsLineAndExitsWithOne) {
    std::string path = testing::scratch_dir() + "/fatal.log";
    // Status 7 marks a log file that could not be opened, apart from the 1 that Fatal exits with.
    // The parent then reads the file, which holds the line only if it was flushed before the exit.
    EXPECT_EXIT(
        {
            auto file = CreateFileOutput(path);
            if (!file) std::_Exit(7);
            Init("Ostrel CLI", {NewWriter(Level::Debug, false, *file, false)});
            Sub("manager").Fatal("cannot go on: %s", "reason");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(without_time(testing::read_file(path)), "[manager] FATAL: cannot go on: reason\n");
}

}  // namespace
}  // namespace ostrel::log
