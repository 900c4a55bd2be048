// Durations as written, and the time limit on a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/child_processes.hpp"
#include "support/temp_dir.hpp"
#include "util/child_registry.hpp"
#include "util/duration.hpp"
#include "util/program_timeout.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::ChildRegistry;
using ostrel::ParseDuration;
using ostrel::ProgramTimeout;
using ostrel::testing::EndsWithin;
using ostrel::testing::ReadPid;
using ostrel::testing::StartShell;
using ostrel::testing::TempDir;

// Units add up and a zero part inside a longer duration is fine: 2h0m5s is 7'200'000 + 0 + 5'000 =
// 7'205'000 ms.
TEST(Duration, ReadsUnitsLargestFirst) {
    const struct {
        const char* text;
        long long millis;
    } cases[] = {{"90s", 90'000}, {"15m", 900'000},  {"1h30m", 5'400'000},  {"1h", 3'600'000},
                 {"500ms", 500},  {"1m30s", 90'000}, {"2h0m5s", 7'205'000}, {"1s250ms", 1'250}};
    for (const auto& c : cases) {
        auto d = ParseDuration(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->length.count(), c.millis) << c.text;
        // The spelling is kept beside the length, so 90s and 1m30s both give 90'000 ms yet stay
        // distinct as text.
        EXPECT_EQ(d->text, c.text);
    }
}

// A zero total is refused even though a zero part is not. The last entry, about 3.6e17 ms, would
// still fit a signed 64-bit count, so the accepted range is narrower than that.
TEST(Duration, RefusesWhatIsNoDuration) {
    for (const char* text :
         {"", "90", "s", "1.5m", "30m1h", "1m1m", "0s", "0h0m", "-5s", "5 s", "1d", "5sec", "99999999999h"}) {
        auto d = ParseDuration(text);
        ASSERT_FALSE(d) << text;
        EXPECT_NE(d.error().text().find("use a number with a unit, as in 90s, 15m or 1h30m"), std::string::npos);
    }
}

// The limit stops the group, what the shell started included; what ignores
// SIGTERM gets SIGKILL after the grace.
TEST(ProgramTimeout, StopsTheGroupOnceTheLimitIsReached) {
    const struct {
        const char* name;
        std::string trap;
        std::chrono::milliseconds grace;
        int signal;
    } cases[] = {{"polite", "", 5s, SIGTERM}, {"stubborn", "trap '' TERM; ", 300ms, SIGKILL}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string pidFile = dir / "sleep.pid";
        ChildRegistry registry;
        // An ignored signal stays ignored across fork and exec, so in the stubborn case the sleep
        // shrugs off SIGTERM as the shell does. The wait keeps the shell alive until a signal ends
        // it.
        const pid_t child = StartShell(c.trap + "sleep 60 & echo $! > " + pidFile + "; wait", true);
        registry.AddChild(child, true);
        // The stubborn group gets SIGKILL about 200 + 300 = 500 ms in; the polite one has 5 s to
        // die of SIGTERM first.
        ProgramTimeout limit(200ms, c.grace, registry);
        limit.Watch(child);
        auto raw = registry.Reap(child);
        ASSERT_TRUE(raw) << c.name;
        EXPECT_TRUE(WIFSIGNALED(*raw)) << c.name;
        EXPECT_EQ(WTERMSIG(*raw), c.signal) << c.name;
        EXPECT_TRUE(limit.Expired()) << c.name;
        // The wait status covers the shell alone, so the sleep is checked by its pid; 60 s is too
        // long for it to have ended by itself.
        EXPECT_TRUE(EndsWithin(ReadPid(pidFile), 5s)) << c.name;
    }
}

// A child that ended in time is neither marked nor signalled, even once reaped.
TEST(ProgramTimeout, LeavesAChildThatEndedInTimeAlone) {
    ChildRegistry registry;
    const pid_t child = StartShell("exit 3", true);
    registry.AddChild(child, true);
    ProgramTimeout limit(300ms, 100ms, registry);
    limit.Watch(child);
    auto raw = registry.Reap(child);
    ASSERT_TRUE(raw);
    EXPECT_EQ(WEXITSTATUS(*raw), 3);
    // Outlasts limit and grace together, 300 + 100 = 400 ms, while the watcher still exists.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(limit.Expired()) << "a reaped id must not be signalled";
}

}  // namespace
