#include "cli/interrupts.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_processes.hpp"
#include "support/temp_dir.hpp"

namespace {

using ostrel::ChildRegistry;
using ostrel::testing::EndsWithin;
using ostrel::testing::ReadPid;
using ostrel::testing::StartShell;
using ostrel::testing::TempDir;
using namespace std::chrono_literals;

// Gives the first line without its newline, so the marker compares directly with a number as text.
// A missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

TEST(Interrupts, ExitCodesFollowTheShellConvention) {
    // The code is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
    // 143.
    EXPECT_EQ(ostrel::cli::InterruptExitCode(SIGINT), 130);
    EXPECT_EQ(ostrel::cli::InterruptExitCode(SIGTERM), 143);
}

// A child that obeys SIGTERM ends by it; one that ignores it, with everything it
// started, is killed once the grace has passed.
TEST(Interrupts, StopChildrenTerminatesThenKills) {
    TempDir dir;
    ChildRegistry registry;
    // With exec the sleep replaces the shell and keeps its pid, so the signal reaches the sleep
    // itself.
    pid_t polite = StartShell("exec sleep 30", false);
    const std::string stubbornChildFile = dir / "stubborn-child";
    // An ignored signal stays ignored in programs the shell starts, so the inner sleep shrugs off
    // SIGTERM too and only SIGKILL ends it.
    pid_t stubborn = StartShell("trap '' TERM; sleep 30 & echo $! > " + stubbornChildFile + "; wait", true);
    ASSERT_GT(polite, 0);
    ASSERT_GT(stubborn, 0);
    registry.AddChild(polite, false);
    registry.AddChild(stubborn, true);
    // The shell sets its trap before it writes this pid, so once the pid is read SIGTERM is known
    // to be ignored. Stopping the children earlier could end the shell politely and fail the test.
    pid_t grandchild = ReadPid(stubbornChildFile);
    ASSERT_GT(grandchild, 0);

    ostrel::cli::StopChildren(registry, 300ms);

    auto politeStatus = registry.Reap(polite);
    auto stubbornStatus = registry.Reap(stubborn);
    ASSERT_TRUE(politeStatus && stubbornStatus);
    EXPECT_TRUE(WIFSIGNALED(*politeStatus) && WTERMSIG(*politeStatus) == SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(*stubbornStatus) && WTERMSIG(*stubbornStatus) == SIGKILL);
    // The grandchild is not a child of this process and cannot be reaped here, so its end is
    // watched for instead.
    EXPECT_TRUE(EndsWithin(grandchild, 10s));
}

// The whole path in a process of its own: a run with a child and a data file gets
// the signal; the child is gone, the file removed, the run's last words written
// and the exit code tells which signal it was. A signal that came before the
// handler was armed is answered as it is armed.
TEST(Interrupts, SignalStopsChildrenRemovesFilesAndExits) {
    struct Case {
        int sig;
        int code;
        bool signalBeforeArm;
    };
    for (const Case c : {Case{SIGINT, 130, true}, Case{SIGTERM, 143, false}}) {
        TempDir dir;
        const std::string childPid = dir / "child.pid";
        const std::string data = dir / "data.json";
        const std::string marker = dir / "shutdown";
        ostrel::testing::WriteFile(data, "{\"data\": {\"token\": \"secret\"}}");

        pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            ChildRegistry& registry = ChildRegistry::Global();
            // Spawned before the signals are blocked, as the runner resets the mask of its children.
            pid_t child = StartShell("sleep 30 & wait", true);
            ostrel::cli::BlockInterruptSignals();
            registry.AddChild(child, true);
            std::ofstream(childPid) << child << "\n";
            ostrel::InterruptFiles::Global().Add(data);
            ostrel::cli::InterruptHandler handler({.registry = &registry,
                                                   .files = &ostrel::InterruptFiles::Global(),
                                                   .grace = 2000ms,
                                                   .onSignal = {},
                                                   .onInterrupt =
                                                       [&](int sig) {
                                                           std::ofstream(marker) << sig << "\n";
                                                           return false;
                                                       },
                                                   .exitProcess = {}});
            if (!c.signalBeforeArm) handler.Arm();
            ::kill(getpid(), c.sig);
            if (c.signalBeforeArm) {
                // Blocked and pending until somebody takes it.
                if (ostrel::cli::PendingInterrupt() != c.sig) _exit(98);
                handler.Arm();
            }
            std::this_thread::sleep_for(20s);
            _exit(99);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(run, &raw, 0), run);
        ASSERT_TRUE(WIFEXITED(raw)) << raw;
        EXPECT_EQ(WEXITSTATUS(raw), c.code);
        EXPECT_EQ(readFile(marker), std::to_string(c.sig));
        EXPECT_FALSE(std::filesystem::exists(data));
        pid_t child = ReadPid(childPid);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(EndsWithin(child, 10s));
    }
}

// A run that ends normally: the handler stops without acting.
TEST(Interrupts, HandlerEndsQuietlyWithoutASignal) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::atomic<bool> acted = false;
    {
        ChildRegistry registry;
        ostrel::cli::InterruptHandler handler({.registry = &registry,
                                               .grace = 100ms,
                                               .onSignal = {},
                                               .onInterrupt =
                                                   [&](int) {
                                                       acted = true;
                                                       return false;
                                                   },
                                               .exitProcess = [&](int) { acted = true; }});
        handler.Arm();
    }
    EXPECT_FALSE(acted);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
