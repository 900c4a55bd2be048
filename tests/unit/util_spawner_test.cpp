#include "util/spawner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.hpp"
#include "support/temp_dir.hpp"
#include "util/cancellation.hpp"
#include "util/child_registry.hpp"

namespace ostrel {
namespace {

using testing::EndsWithin;
using testing::ReadPid;
using testing::TempDir;
using namespace std::chrono_literals;

// The child's own status file, as the program it runs sees it.
std::string statusLine(const std::string& status, const std::string& field) {
    std::string prefix = field + ":\t";
    size_t at = status.find(prefix);
    if (at == std::string::npos) return "";
    at += prefix.size();
    return status.substr(at, status.find('\n', at) - at);
}

TEST(Spawner, ProgramsThatCannotStartLeaveNothingRegistered) {
    struct Case {
        std::string program;
        std::string text;
        bool notExist;
    } cases[] = {
        {"ostrel-no-such-program", "cannot start \"ostrel-no-such-program\": No such file or directory", true},
        {"/", "cannot start \"/\": Permission denied", false},
        {"/ostrel/no/such/dir/prog", "cannot start \"/ostrel/no/such/dir/prog\": No such file or directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto child = SpawnChild(SpawnRequest{c.program, {}, {-1, -1}});
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().text(), c.text);
        EXPECT_EQ(is(child.error(), ErrNotExist()), c.notExist);
        EXPECT_TRUE(ChildRegistry::Global().Children().empty());
        auto detached = SpawnDetached(SpawnRequest{c.program, {}, {-1, -1}});
        ASSERT_FALSE(detached);
        EXPECT_EQ(detached.error().text(), c.text);
    }
}

// A child leads a group of its own, is registered until waited for, announces
// its end through its pidfd and may not be signalled once reaped.
TEST(Spawner, ChildLeadsItsGroupAndIsRegisteredUntilWaitedFor) {
    TempDir dir;
    const std::string gate = dir / "gate";
    auto child =
        SpawnChild(SpawnRequest{"sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exit 5", "sh", gate}});
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(::getpgid(child->Pid()), child->Pid());
    EXPECT_EQ(child->Group(), child->Pid());
    EXPECT_EQ(ChildRegistry::Global().Children(), (std::vector<ChildProcess>{{child->Pid(), true}}));
    ASSERT_GE(child->Pidfd(), 0) << "this kernel gives pidfds";
    pollfd watch{child->Pidfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 0) << "readable before the child ended";

    testing::WriteFile(gate, "go");
    EXPECT_EQ(::poll(&watch, 1, 10000), 1);
    auto raw = child->Wait();
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_TRUE(WIFEXITED(*raw) && WEXITSTATUS(*raw) == 5) << *raw;
    EXPECT_TRUE(ChildRegistry::Global().Children().empty());
    EXPECT_FALSE(child->SignalGroup(SIGKILL));
    EXPECT_FALSE(child->Wait());
}

// A script without "#!" runs through the shell, with its arguments copied onto the
// child's stack: a long list must neither fail the start nor harm the starting thread.
TEST(Spawner, ScriptsWithoutInterpreterLineTakeLongArgumentLists) {
    TempDir dir;
    const std::string script = dir / "count";
    testing::WriteFile(script, "echo $(($# - 1)) > \"$1\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    for (const size_t extra : {size_t{0}, size_t{1000}, size_t{2040}, size_t{20000}}) {
        const std::string counted = dir / ("counted-" + std::to_string(extra));
        std::vector<std::string> args{counted};
        args.resize(extra + 1, "x");
        auto child = SpawnChild(SpawnRequest{script, args});
        ASSERT_TRUE(child) << extra << ": " << child.error().text();
        auto raw = child->Wait();
        ASSERT_TRUE(raw) << raw.error().text();
        EXPECT_TRUE(WIFEXITED(*raw) && WEXITSTATUS(*raw) == 0) << extra << ": " << *raw;
        std::ifstream in(counted);
        size_t seen = 0;
        in >> seen;
        EXPECT_EQ(seen, extra);
    }
}

TEST(Spawner, SignalGroupReachesWhatTheChildStarted) {
    TempDir dir;
    const std::string pidFile = dir / "grandchild";
    auto child = SpawnChild(SpawnRequest{"sh", {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pidFile}});
    ASSERT_TRUE(child) << child.error().text();
    const pid_t grandchild = ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(child->SignalGroup(SIGTERM));
    auto raw = child->Wait();
    ASSERT_TRUE(raw);
    EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == SIGTERM);
    EXPECT_TRUE(EndsWithin(grandchild, 10s));
}

// What the program inherits: /dev/null as input, the given outputs, no other
// descriptor, no blocked signal and SIGPIPE back to its default, whatever the
// starting thread had.
TEST(Spawner, ChildStartsCleanWhateverTheStartingThreadHeld) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::dup2(out[0], 57), 57);  // inheritable on purpose
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    auto child = SpawnChild(
        SpawnRequest{"sh", {"-c", "readlink /proc/self/fd/0; ls /proc/self/fd; cat /proc/self/status"}, {out[1], -1}});
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(out[1]);
    ::close(57);
    ASSERT_TRUE(child) << child.error().text();
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
    ::close(out[0]);
    ASSERT_TRUE(child->Wait());

    EXPECT_EQ(text.substr(0, text.find('\n')), "/dev/null");
    // ls lists its own descriptor for /proc/self/fd as 3.
    const std::string fds = text.substr(text.find('\n') + 1, text.find("Name:") - text.find('\n') - 1);
    EXPECT_EQ(fds, "0\n1\n2\n3\n");
    EXPECT_EQ(statusLine(text, "SigBlk"), "0000000000000000");
    const unsigned long ignored = std::stoul(statusLine(text, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & (1UL << (SIGPIPE - 1)), 0UL) << statusLine(text, "SigIgn");
}

TEST(Spawner, ConcurrentStartsEachGetAGroupOfTheirOwn) {
    constexpr int kThreads = 48;
    std::vector<std::thread> threads;
    std::vector<pid_t> groups(kThreads, -1);
    std::vector<int> codes(kThreads, -1);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto child = SpawnChild(SpawnRequest{"sh", {"-c", "exit $(( $1 % 7 ))", "sh", std::to_string(i)}});
            if (!child) return;
            groups[i] = ::getpgid(child->Pid()) == child->Pid() ? child->Group() : -1;
            auto raw = child->Wait();
            if (raw && WIFEXITED(*raw)) codes[i] = WEXITSTATUS(*raw);
        });
    }
    for (auto& t : threads) t.join();
    std::set<pid_t> distinct;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_GT(groups[i], 0) << i;
        EXPECT_EQ(codes[i], i % 7) << i;
        distinct.insert(groups[i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    EXPECT_TRUE(ChildRegistry::Global().Children().empty());
}

TEST(Spawner, DetachedChildStaysInThisGroup) {
    auto pid = SpawnDetached(SpawnRequest{"sh", {"-c", "exit 3"}, {-1, -1}});
    ASSERT_TRUE(pid) << pid.error().text();
    EXPECT_EQ(::getpgid(*pid), ::getpgrp());
    EXPECT_TRUE(ChildRegistry::Global().Children().empty());
    int raw = 0;
    ASSERT_EQ(::waitpid(*pid, &raw, 0), *pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 3);
}

// Starters run while an interrupt requests cancellation and kills every
// registered child: each start either is refused or its child is killed.
TEST(SpawnerDeathTest, AnInterruptMissesNoChildStartedAtTheSameMoment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 16;
            std::atomic<int> started = 0;
            std::vector<std::thread> threads;
            std::vector<std::vector<int>> statuses(kThreads);
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    // Children of this thread pile up until a start is refused.
                    std::vector<SpawnedChild> children;
                    for (;;) {
                        auto child = SpawnChild(SpawnRequest{"sleep", {"30"}, {-1, -1}});
                        if (!child) break;
                        children.push_back(std::move(*child));
                        ++started;
                    }
                    for (auto& child : children) {
                        auto raw = child.Wait();
                        statuses[t].push_back(raw ? *raw : -1);
                    }
                });
            }
            while (started < 2 * kThreads) std::this_thread::sleep_for(1ms);
            RequestCancellation();
            ChildRegistry::Global().SignalAll(SIGKILL);
            // A child the interrupt missed would sleep on: end the test anyway.
            std::thread stopper([] {
                std::this_thread::sleep_for(20s);
                std::_Exit(2);
            });
            stopper.detach();
            for (auto& th : threads) th.join();
            for (const auto& list : statuses) {
                for (int raw : list) {
                    if (!WIFSIGNALED(raw) || WTERMSIG(raw) != SIGKILL) std::_Exit(3);
                }
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The process that started a child dies by SIGKILL: what the child started in
// its group ends too, since the group was announced before the child ran.
TEST(SpawnerDeathTest, WhatAChildStartedDiesWithAKilledParent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs in a new process of this program: it finds the path here.
    constexpr const char* kPathVariable = "OSTREL_SPAWNER_TEST_GRANDCHILD";
    TempDir dir;
    if (std::getenv(kPathVariable) == nullptr) ::setenv(kPathVariable, (dir / "grandchild").c_str(), 1);
    const std::string pidFile = std::getenv(kPathVariable);
    EXPECT_EXIT(
        {
            // The starting thread lives on: the kernel kills the child when it ends.
            std::thread([&] {
                auto child = SpawnChild(SpawnRequest{"sh", {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pidFile}});
                if (child) (void)child->Wait();
            }).detach();
            while (ReadPid(pidFile) <= 0) {
            }
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kPathVariable);
    const pid_t grandchild = ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(EndsWithin(grandchild, 10s)) << "the grandchild outlived the killed process";
}

}  // namespace
}  // namespace ostrel
