/*
 * Checks the real clock against the standard library's and the manual clock against exact numbers.
 * Both offer wall time, which may be set back, and steady time, which measures intervals.
 */
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using vesk::base::Clock;
using vesk::base::ManualClock;

TEST(Clock, SystemClockFollowsTheMachine)
{
    const Clock &clock = vesk::base::systemClock();
    using namespace std::chrono;
    const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::abs(clock.wallMs() - wall), 1000);
    const auto before = clock.steadyMs();
    std::this_thread::sleep_for(milliseconds(20));
    // Leaves one millisecond of slack below the sleep and sets no upper limit, because sleep_for
    // may take longer than asked.
    EXPECT_GE(clock.steadyMs() - before, 19);
    EXPECT_EQ(&clock, &vesk::base::systemClock());
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock(5'000, 100);
    EXPECT_EQ(clock.wallMs(), 5'000);
    EXPECT_EQ(clock.steadyMs(), 100);
    // One advance moves both readings: 5000 + 250 and 100 + 250.
    clock.advanceMs(250);
    EXPECT_EQ(clock.wallMs(), 5'250);
    EXPECT_EQ(clock.steadyMs(), 350);
    // A wall clock set back leaves the intervals alone.
    clock.setWallMs(1'000);
    EXPECT_EQ(clock.wallMs(), 1'000);
    EXPECT_EQ(clock.steadyMs(), 350);
    EXPECT_EQ(clock.steadyTime().time_since_epoch(), std::chrono::milliseconds(350));
    EXPECT_EQ(clock.wallTime().time_since_epoch(), std::chrono::milliseconds(1'000));
}
