// The cap on programs at once, with real threads (run under ThreadSanitizer too).
#include "adapters/job_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::adapters::JobSlots;

// How many of `threads` hold a slot at the same time, at most.
int mostAtOnce(JobSlots& slots, int capacity, int threads) {
    std::atomic<int> now = 0;
    std::atomic<int> most = 0;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            auto slot = slots.Acquire(capacity, "a" + std::to_string(i));
            ASSERT_TRUE(slot);
            const int here = ++now;
            int seen = most.load();
            while (here > seen && !most.compare_exchange_weak(seen, here)) {
            }
            std::this_thread::sleep_for(100ms);
            --now;
        });
    }
    for (auto& w : workers) w.join();
    return most;
}

TEST(JobSlots, NoMoreHoldersThanTheCapacity) {
    JobSlots slots;
    for (int capacity : {1, 2, 3}) {
        EXPECT_LE(mostAtOnce(slots, capacity, 8), capacity) << capacity;
    }
}

TEST(JobSlots, NoCapacityMeansNoCap) {
    JobSlots slots;
    EXPECT_GT(mostAtOnce(slots, 0, 8), 3);
}

// A slot moved on is given back once, by its last owner.
TEST(JobSlots, MovedSlotIsReleasedOnce) {
    JobSlots slots;
    auto first = slots.Acquire(1, "a");
    ASSERT_TRUE(first);
    auto moved = std::move(*first);
    std::atomic<bool> got = false;
    std::thread other([&] {
        auto slot = slots.Acquire(1, "b");
        got = slot.has_value();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got) << "the slot was given back while still held";
    { auto gone = std::move(moved); }
    other.join();
    EXPECT_TRUE(got);
}

}  // namespace
