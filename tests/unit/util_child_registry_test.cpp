/*
 * Exercises a registry of child processes against real shells: a child is added by pid, can be
 * listed and signalled, and leaves the registry when it is reaped or forgotten. Reaping also hands
 * back the raw wait status, which the tests decode with the usual wait macros. The last test drops
 * real processes and runs the same calls from several threads.
 */
#include "util/child_registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.hpp"
#include "support/temp_dir.hpp"

namespace {

using ostrel::ChildRegistry;
using ostrel::testing::EndsWithin;
using ostrel::testing::ReadPid;
using ostrel::testing::StartShell;
using ostrel::testing::TempDir;

TEST(ChildRegistry, ReapForgetsTheChildAndGivesItsStatus) {
    ChildRegistry registry;
    pid_t pid = StartShell("exit 7");
    ASSERT_GT(pid, 0);
    registry.AddChild(pid, false);
    ASSERT_EQ(registry.Children().size(), 1u);

    auto raw = registry.Reap(pid);
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_TRUE(WIFEXITED(*raw));
    EXPECT_EQ(WEXITSTATUS(*raw), 7);
    EXPECT_TRUE(registry.Children().empty());
    // Reaped: no longer a child of this process.
    EXPECT_FALSE(registry.Reap(pid));
}

TEST(ChildRegistry, AnEndedChildIsNotRunningButStaysRegisteredUntilReaped) {
    ChildRegistry registry;
    pid_t quick = StartShell("exit 0");
    pid_t slow = StartShell("sleep 30");
    ASSERT_GT(quick, 0);
    ASSERT_GT(slow, 0);
    registry.AddChild(quick, false);
    registry.AddChild(slow, false);
    // The wait must not reap the child, since the registry still has to do that at the end of the
    // test.
    ASSERT_TRUE(EndsWithin(quick, std::chrono::seconds(10)));

    auto running = registry.Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, slow);
    EXPECT_EQ(registry.Children().size(), 2u);

    // The ended child is still registered here, and being unreaped it keeps its pid, so no other
    // process can have taken that number.
    registry.SignalAll(SIGKILL);
    auto raw = registry.Reap(slow);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(WIFSIGNALED(*raw));
    EXPECT_EQ(WTERMSIG(*raw), SIGKILL);
    EXPECT_TRUE(registry.Reap(quick));
}

// Signalling a group reaches what the child started; signalling the child alone does not.
TEST(ChildRegistry, SignalsReachTheGroupOfAChildThatLeadsOne) {
    TempDir dir;
    for (bool ownGroup : {true, false}) {
        ChildRegistry registry;
        // The flag is part of the name (grandchild-1, then grandchild-0), so the second round
        // cannot read the pid left by the first.
        const std::string pidFile = dir / ("grandchild-" + std::to_string(ownGroup));
        pid_t pid = StartShell("sleep 30 & echo $! > " + pidFile + "; wait", ownGroup);
        ASSERT_GT(pid, 0);
        registry.AddChild(pid, ownGroup);
        pid_t grandchild = ReadPid(pidFile);
        // With a pid of 0 or -1 the kill below would hit this process's own group or every process
        // it may signal.
        ASSERT_GT(grandchild, 0);

        registry.SignalAll(SIGTERM);
        ASSERT_TRUE(registry.Reap(pid));
        // Without a group the sleep must survive, so one second of waiting is enough to show it;
        // the kill that follows ends it.
        EXPECT_EQ(EndsWithin(grandchild, std::chrono::seconds(ownGroup ? 10 : 1)), ownGroup) << ownGroup;
        ::kill(grandchild, SIGKILL);
    }
}

// Runner threads start, signal and forget while an interrupt lists them.
TEST(ChildRegistry, UsedFromManyThreadsAtOnce) {
    ChildRegistry registry;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Ids above the kernel's limit: no process can have them.
                const pid_t pid = 5'000'000 + t * kRounds + i;
                // Threads use separate ranges, thread 1 starting at 5000200, so none forgets
                // another's entry.
                auto started = registry.StartChild([pid]() -> ostrel::Result<pid_t> { return pid; }, i % 2 == 0);
                ASSERT_TRUE(started);
                // Signal 0 delivers nothing; kill only checks that the target exists.
                registry.SignalAll(0);
                (void)registry.Running();
                registry.ForgetChild(pid);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(registry.Children().empty());
}

}  // namespace
