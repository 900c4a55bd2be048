// The cache lock against other processes: flock(1) stands in for another
// ostrel-cli, as both lock the same file with flock(2).
#include "pkg/cache_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::TempDir;
namespace fs = std::filesystem;

class CacheLockTest : public ::testing::Test {
protected:
    std::string cache() const { return dir_ / "cache"; }
    std::string lockPath() const { return dir_ / "cache/.lock"; }
    std::string file(const std::string& name) const { return dir_ / name; }

    // Another process holding the lock until the file "go" appears; it writes
    // "held" once it has the lock and `releasedMarker` just before letting go.
    pid_t startHolder(const char* mode, const std::string& beforeRelease = "") {
        fs::create_directories(cache());
        const std::string script = "touch \"$1/held\"; while [ ! -e \"$1/go\" ]; do sleep 0.01; done; " +
                                   beforeRelease + "touch \"$1/released\"";
        auto pid = StartProcess("flock", {mode, "--", lockPath(), "sh", "-c", script, "sh", dir_.path().string()});
        EXPECT_TRUE(pid) << (pid ? "" : pid.error().text());
        for (int i = 0; i < 1000 && !fs::exists(file("held")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(file("held")));
        return pid ? *pid : -1;
    }

    void finishHolder(pid_t pid) {
        ostrel::testing::WriteFile(file("go"), "");
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    }

    // Whether another process could take the lock in `mode` right now.
    bool othersCanLock(const char* mode) {
        auto status =
            RunProcess(LaunchRequest{"flock", {"-n", mode, "--", lockPath(), "true"}, {}, {}, "test", {}, {}});
        EXPECT_TRUE(status);
        return status && status->Success();
    }

    TempDir dir_;
};

// Each case: what another process holds, what we ask for, whether we must wait.
TEST_F(CacheLockTest, WaitsOnlyForAConflictingHolder) {
    struct Case {
        const char* other;
        CacheLockMode ours;
        bool waits;
    };
    const Case cases[] = {
        {"-x", CacheLockMode::Exclusive, true},
        {"-x", CacheLockMode::Shared, true},
        {"-s", CacheLockMode::Exclusive, true},
        {"-s", CacheLockMode::Shared, false},
    };
    for (const auto& c : cases) {
        for (const char* name : {"held", "go", "released"}) fs::remove(file(name));
        pid_t holder = startHolder(c.other);
        std::vector<std::string> notices;
        auto lock = CacheLock::Acquire(cache(), c.ours, [&](const std::string& message) {
            notices.push_back(message);
            // Let the holder go only once we are waiting for it.
            ostrel::testing::WriteFile(file("go"), "");
        });
        ASSERT_TRUE(lock) << lock.error().text();
        if (c.waits) {
            ASSERT_EQ(notices.size(), 1u) << c.other;
            EXPECT_EQ(notices[0], CacheLockWaitMessage(lockPath()));
            EXPECT_NE(notices[0].find(lockPath()), std::string::npos);
            // Granted only after the holder was done.
            EXPECT_TRUE(fs::exists(file("released"))) << c.other;
        } else {
            EXPECT_TRUE(notices.empty());
            EXPECT_FALSE(fs::exists(file("released")));
        }
        finishHolder(holder);
    }
}

TEST_F(CacheLockTest, MakesTheCacheDirectoryAndReleasesAtTheEnd) {
    {
        auto lock = CacheLock::Acquire(cache(), CacheLockMode::Exclusive);
        ASSERT_TRUE(lock) << lock.error().text();
        EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::others_all, fs::perms::none);
        EXPECT_FALSE(othersCanLock("-s"));
    }
    EXPECT_TRUE(othersCanLock("-x"));
    {
        auto lock = CacheLock::Acquire(cache(), CacheLockMode::Shared);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(othersCanLock("-s"));
        EXPECT_FALSE(othersCanLock("-x"));
    }
}

// Holds nest inside one process: an operation that changes the cache may call
// one that reads it, and the other way round, without locking itself out.
TEST_F(CacheLockTest, HoldsNestWithinTheProcess) {
    {
        auto outer = CacheLock::Acquire(cache(), CacheLockMode::Exclusive);
        ASSERT_TRUE(outer);
        auto inner = CacheLock::Acquire(cache(), CacheLockMode::Shared, [](const std::string&) { FAIL(); });
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->HeldMode(), CacheLockMode::Exclusive);
    }
    {
        auto outer = CacheLock::Acquire(cache(), CacheLockMode::Shared);
        ASSERT_TRUE(outer);
        {
            auto inner = CacheLock::Acquire(cache(), CacheLockMode::Exclusive, [](const std::string&) { FAIL(); });
            ASSERT_TRUE(inner);
            EXPECT_EQ(outer->HeldMode(), CacheLockMode::Exclusive);
            EXPECT_FALSE(othersCanLock("-s"));
        }
        // Still held (now exclusively) until the outer hold ends.
        EXPECT_FALSE(othersCanLock("-s"));
    }
    EXPECT_TRUE(othersCanLock("-x"));
}

// A holder removed the lock file before letting go: the waiter must end up
// holding the file that is now at the path, which is what newcomers lock.
TEST_F(CacheLockTest, RetakesTheLockWhenTheFileWasReplacedWhileWaiting) {
    pid_t holder = startHolder("-x", "rm -f \"$1/cache/.lock\"; ");
    auto lock = CacheLock::Acquire(cache(), CacheLockMode::Exclusive,
                                   [&](const std::string&) { ostrel::testing::WriteFile(file("go"), ""); });
    ASSERT_TRUE(lock) << lock.error().text();
    finishHolder(holder);
    EXPECT_TRUE(fs::exists(lockPath()));
    EXPECT_FALSE(othersCanLock("-x"));
}

// Adapters and tools started while the lock is held must not keep it.
TEST_F(CacheLockTest, ChildProcessesDoNotInheritTheLock) {
    pid_t child = -1;
    {
        auto lock = CacheLock::Acquire(cache(), CacheLockMode::Exclusive);
        ASSERT_TRUE(lock);
        auto started = StartProcess("sleep", {"30"});
        ASSERT_TRUE(started);
        child = *started;
    }
    EXPECT_TRUE(othersCanLock("-x"));
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// An interrupt waits for the holds of this process to end, however they nest.
TEST_F(CacheLockTest, WaitForCacheReleaseEndsWithTheLastHold) {
    EXPECT_TRUE(WaitForCacheRelease(std::chrono::milliseconds(0)));
    auto outer = std::make_optional(CacheLock::Acquire(cache(), CacheLockMode::Shared));
    ASSERT_TRUE(*outer);
    auto inner = std::make_optional(CacheLock::Acquire(cache(), CacheLockMode::Exclusive));
    ASSERT_TRUE(*inner);
    EXPECT_FALSE(WaitForCacheRelease(std::chrono::milliseconds(20)));
    inner.reset();
    EXPECT_FALSE(WaitForCacheRelease(std::chrono::milliseconds(20)));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outer.reset();
    });
    EXPECT_TRUE(WaitForCacheRelease(std::chrono::seconds(5)));
    releaser.join();
}

TEST_F(CacheLockTest, FailsWhenTheCacheCannotBeMade) {
    ostrel::testing::WriteFile(file("plain-file"), "x");
    auto lock = CacheLock::Acquire(file("plain-file") + "/cache", CacheLockMode::Shared);
    EXPECT_FALSE(lock);
}

}  // namespace
}  // namespace ostrel::pkg
