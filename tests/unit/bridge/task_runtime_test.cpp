/*
 * Checks that a task ends through its stop token and that 32 looping tasks don't hold up a new
 * one. The bodies poll the token, so abort only asks for a stop and join is what waits for the
 * body to return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/task_runtime.h"

using namespace quorvel;

TEST(TaskRuntime, AbortStopsALongTaskAndJoinWaitsForIt) {
    TaskRuntime rt;
    std::atomic<int> loops{0};
    auto h = rt.spawn([&](std::stop_token st) {
        while (!st.stop_requested()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Gives the task time to loop at least once, which the count check relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(h.finished());
    h.abort();
    EXPECT_TRUE(h.join(2000));
    EXPECT_TRUE(h.finished());
    EXPECT_GT(loops.load(), 0);
}

TEST(TaskRuntime, LongTasksDoNotStarveOthers) {
    TaskRuntime rt;
    std::vector<TaskHandle> blockers;
    for (int i = 0; i < 32; ++i)
        blockers.push_back(rt.spawn([](std::stop_token st) {
            while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }));
    std::atomic<bool> ran{false};
    auto quick = rt.spawn([&](std::stop_token) { ran = true; });
    EXPECT_TRUE(quick.join(2000));
    EXPECT_TRUE(ran);
    for (auto& b : blockers) b.abort();
    for (auto& b : blockers) EXPECT_TRUE(b.join(2000));
}
