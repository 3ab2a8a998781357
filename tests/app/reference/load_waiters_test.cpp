// Waiting on one load: only the first waiter starts it, every waiter queued
// before it ends is handed back in order, and a wait after the end starts a
// new load.

#include "app/reference/LoadWaiters.h"

#include <string>

#include <gtest/gtest.h>

using vesk::app::reference::LoadWaiters;

TEST(LoadWaiters, OnlyTheFirstWaiterStartsTheLoadAndAllRunInOrder)
{
    LoadWaiters waiters;
    std::string ran;
    EXPECT_FALSE(waiters.loading());
    EXPECT_TRUE(waiters.wait([&] { ran += 'a'; }));
    EXPECT_TRUE(waiters.loading());
    EXPECT_FALSE(waiters.wait([&] { ran += 'b'; }));
    EXPECT_FALSE(waiters.wait([&] { ran += 'c'; }));
    EXPECT_EQ(ran, "");

    auto queued = waiters.finish();
    EXPECT_FALSE(waiters.loading());
    ASSERT_EQ(queued.size(), 3u);
    for (auto &then : queued)
        then();
    EXPECT_EQ(ran, "abc");
    EXPECT_TRUE(waiters.finish().empty()); // nothing is handed back twice
}

TEST(LoadWaiters, AWaiterThatWaitsAgainStartsTheNextLoad)
{
    LoadWaiters waiters;
    int started = 0;
    int ran = 0;
    std::function<void()> again = [&] {
        ++ran;
        if (waiters.wait([&] { ++ran; }))
            ++started;
    };
    if (waiters.wait(again))
        ++started;
    for (auto &then : waiters.finish())
        then();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(waiters.loading());
    for (auto &then : waiters.finish())
        then();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(waiters.loading());
}

TEST(LoadWaiters, DroppedWaitersOfAFailedLoadNeverRun)
{
    LoadWaiters waiters;
    bool ran = false;
    waiters.wait([&] { ran = true; });
    waiters.finish(); // the load failed: its waiters are dropped
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waiters.wait([] {}));
}
