/*
 * Checks that virtual time moves on request instead of with real time: a sleep advances the steady
 * and the system reading equally, and a timed wait whose predicate stays false returns false with
 * the clock exactly at its deadline.
 */
#include "kelmo/core/clock.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(VirtualClock, SleepingMovesBothClocksWithoutWaiting) {
    kelmo::VirtualClock clock;
    const auto steady = clock.now();
    const auto wall = clock.system_now();
    clock.sleep_for(45s);
    EXPECT_EQ(clock.now() - steady, 45s);
    EXPECT_EQ(clock.system_now() - wall, 45s);
}

TEST(VirtualClock, WaitUntilJumpsToTheDeadlineWhenNothingWakesTheWaiter) {
    kelmo::VirtualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    const auto deadline = clock.now() + 800ms;
    EXPECT_FALSE(clock.wait_until(cv, lock, deadline, [] { return false; }));
    EXPECT_EQ(clock.now(), deadline);
}
