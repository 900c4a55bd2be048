/*
 * Checks a list of files to be deleted on an interrupt: RemoveAll deletes them from disk and
 * empties the list, while ScopedFileRegistration keeps a path listed for the length of a scope.
 * The last case runs both at once from several threads.
 */
#include "util/interrupt_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using ostrel::InterruptFiles;
using ostrel::testing::TempDir;

TEST(InterruptFiles, RemoveAllRemovesWhatExistsAndForgetsEverything) {
    TempDir dir;
    InterruptFiles files;
    const std::string data = dir / "data.json";
    const std::string missing = dir / "never-written.json";
    const std::string busy = dir / "a-directory";
    ostrel::testing::WriteFile(data, "{\"token\": \"secret\"}");
    // The file inside makes this a directory with content, the one path that RemoveAll can't
    // delete and so returns. The path that was never written is not returned as a failure.
    ostrel::testing::WriteFile(busy + "/inside", "x");
    for (const auto& p : {data, missing, busy}) files.Add(p);

    auto left = files.RemoveAll();
    EXPECT_FALSE(std::filesystem::exists(data));
    ASSERT_EQ(left, std::vector<std::string>{busy});
    EXPECT_TRUE(files.Files().empty());
}

TEST(InterruptFiles, ScopedRegistrationForgetsTheFileAtTheEnd) {
    TempDir dir;
    InterruptFiles files;
    const std::string data = dir / "data.json";
    {
        ostrel::ScopedFileRegistration guard(files, data);
        EXPECT_EQ(files.Files(), std::vector<std::string>{data});
    }
    EXPECT_TRUE(files.Files().empty());
}

// Runners list and forget their files while an interrupt removes them.
TEST(InterruptFiles, UsedFromManyThreadsAtOnce) {
    TempDir dir;
    InterruptFiles files;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ostrel::ScopedFileRegistration guard(files, dir / ("f" + std::to_string(t) + "-" + std::to_string(i)));
                // Rounds 0, 50, 100 and 150 of a thread empty the whole list, so guards also end
                // after their path has already been forgotten.
                if (i % 50 == 0) (void)files.RemoveAll();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(files.Files().empty());
}

}  // namespace
