/*
 * Checks which option sets make a run hold its home directory, and that the lock keeps a second
 * process out until its holder is gone. The second process is a forked child that reports through
 * its exit code, which the parent collects with waitpid.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/home_lock.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::cli {
namespace {

TEST(HomeLock, WhichRunsHoldTheirHome) {
    struct Case {
        std::vector<std::string> options;
        bool holds;
    };
    // A stage or input run holds the home even next to --install or --update, but --plan or
    // --schema lifts that. No options at all also hold it.
    const std::vector<Case> cases = {
        {{}, true},
        {{"--stage"}, true},
        {{"--input", "--out"}, true},
        {{"--install", "--stage"}, true},
        {{"--update", "--input"}, true},
        {{"--plan", "--stage"}, false},
        {{"--input", "--schema"}, false},
        {{"--install"}, false},
        {{"--update", "--debug"}, false},
        {{"--use"}, false},
        {{"--purge"}, false},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& o : c.options) words += o + " ";
        EXPECT_EQ(RunHoldsHome(c.options), c.holds) << words;
    }
}

TEST(HomeLock, AnotherProcessIsToldWhoHoldsIt) {
    testing::TempDir dir;
    auto held = HomeLock::Acquire(dir.path().string());
    ASSERT_TRUE(held.has_value()) << held.error().text();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it runs no destructors: its copies of the lock and the scratch
    // directory still belong to the parent.
    if (child == 0) {
        auto second = HomeLock::Acquire(dir.path().string());
        const std::string want = "home directory " + dir.path().string() + " is in use by another run (pid " +
                                 std::to_string(::getppid()) + "); give each concurrent run its own --home";
        ::_exit(!second.has_value() && second.error().text() == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Released with its holder: the next one takes it.
    { HomeLock gone = std::move(*held); }
    // Forked only after the moved-to lock has been destroyed, so the child must now succeed.
    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) ::_exit(HomeLock::Acquire(dir.path().string()).has_value() ? 0 : 1);
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace ostrel::cli
