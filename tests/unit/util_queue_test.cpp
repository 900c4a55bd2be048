/*
 * Checks a closable queue between threads: values come out in order, a bounded queue makes writers
 * wait, and closing refuses new values while those already in it are still handed out. An empty
 * optional from a blocking pop means closed and drained; from try_pop or pop_for it can also mean
 * that nothing has come yet. Short sleeps give the other thread time to block before the test
 * acts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "util/queue.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(Queue, KeepsOrderAndDrainsAfterClose) {
    Queue<int> q;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.push(i));
    q.close();
    EXPECT_FALSE(q.push(99));
    EXPECT_FALSE(q.try_push(99));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q.pop(), i);
    EXPECT_EQ(q.pop(), std::nullopt);
    EXPECT_TRUE(q.closed());
}

TEST(Queue, MoveOnlyElements) {
    Queue<std::unique_ptr<int>> q;
    ASSERT_TRUE(q.push(std::make_unique<int>(7)));
    auto got = q.pop();
    // The first test is for a value in the optional, the second for a pointer that is not null.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 7);
}

TEST(Queue, TryAndTimedPopDoNotWait) {
    Queue<int> q;
    EXPECT_EQ(q.try_pop(), std::nullopt);
    EXPECT_EQ(q.pop_for(10ms), std::nullopt);
    // Tells an empty queue apart from a closed one, as both give an empty optional.
    EXPECT_FALSE(q.closed());
    q.push(3);
    EXPECT_EQ(q.pop_for(10ms), 3);
}

TEST(Queue, BoundedPushWaitsForRoom) {
    Queue<int> q(1);
    ASSERT_TRUE(q.try_push(1));
    EXPECT_FALSE(q.try_push(2));
    std::atomic<bool> pushed{false};
    std::thread writer([&] {
        q.push(2);
        pushed = true;
    });
    std::this_thread::sleep_for(20ms);
    // A writer that starts late cannot fail this check, since pushed turns true only after its
    // push returns, and that needs the pop below.
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(q.pop(), 1);
    writer.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(q.pop(), 2);
}

TEST(Queue, CloseWakesBlockedReadersAndWriters) {
    Queue<int> full(1);
    full.push(0);
    Queue<int> empty;
    std::thread writer([&] { EXPECT_FALSE(full.push(1)); });
    std::thread reader([&] { EXPECT_EQ(empty.pop(), std::nullopt); });
    std::this_thread::sleep_for(20ms);
    full.close();
    empty.close();
    writer.join();
    reader.join();
    // The value from before the close is still there, and the refused 1 is not.
    EXPECT_EQ(full.pop(), 0);
}

// The last word of a reply: a reader already waiting gets the value, then the end.
TEST(Queue, PushAndCloseHandsOverTheValueThenTheEnd) {
    Queue<int> q;
    std::optional<int> first, second;
    std::thread reader([&] {
        first = q.pop();
        second = q.pop();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(q.PushAndClose(5));
    reader.join();
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_FALSE(q.PushAndClose(6)) << "closed already: the value is dropped";
    EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(Queue, SpinningPopTakesWhatComesDuringOrAfterTheWatch) {
    Queue<int> q;
    q.push(1);
    EXPECT_EQ(q.PopSpinning(50us), 1) << "waiting already";
    // Emptied again: the next one waits for a value, past its watch if need be.
    for (auto late : {0ms, 20ms}) {
        std::optional<int> got;
        std::thread reader([&] { got = q.PopSpinning(50us); });
        std::this_thread::sleep_for(late);
        q.push(2);
        reader.join();
        EXPECT_EQ(got, 2) << "pushed after " << late.count() << " ms";
    }
    // Starts as 0, so an empty result can only come from the pop.
    std::optional<int> last = 0;
    std::thread reader([&] { last = q.PopSpinning(50us); });
    std::this_thread::sleep_for(20ms);
    q.close();
    reader.join();
    EXPECT_EQ(last, std::nullopt);
}

TEST(Queue, ManyWritersManyReadersLoseNothing) {
    constexpr int kWriters = 4, kReaders = 3, kPerWriter = 2000;
    // With room for 16 out of 8000 values, writers have to wait for readers again and again.
    Queue<int> q(16);
    std::vector<std::thread> writers, readers;
    // Each reader adds to its own slot, so the sums need no lock; they are read only after the
    // joins.
    std::vector<long long> sums(kReaders, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) q.push(w * kPerWriter + i);
        });
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            // Some readers watch awake before they sleep.
            const auto next = [&] { return r % 2 == 0 ? q.pop() : q.PopSpinning(20us); };
            while (auto v = next()) sums[r] += *v;
        });
    // Writers are joined before the close, or their late pushes would be refused and lost. Readers
    // are joined after it, as only the close ends their loops.
    for (auto& t : writers) t.join();
    q.close();
    for (auto& t : readers) t.join();
    const long long n = kWriters * kPerWriter;
    // The writers push 0 to 7999, each number once, so the sum must be 8000 * 7999 / 2 = 31996000.
    EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), 0LL), n * (n - 1) / 2);
}

}  // namespace
}  // namespace ostrel
