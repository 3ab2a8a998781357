/*
 * Checks how a TaskProcessor sizes its pool, runs queued tasks, survives their exceptions and
 * shuts down. Promises and shared gates hold tasks at known points, so the outcome does not depend
 * on timing. activeTaskCount() covers all pools in the process, so tests compare it with an
 * earlier value or first wait for zero.
 */
#include "map/engine/io/TaskProcessor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace vesk::map::engine;
using namespace std::chrono_literals;

namespace {

// Waits (bounded) until the condition holds.
template <class F>
bool eventually(F condition)
{
    // Sleeps for at least 2.5 seconds in total before giving up, then checks one last time.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

} // namespace

TEST(TaskProcessor, WorkerPoolSizeFollowsTheHardware)
{
    // Three threads per hardware thread, held between 12 and 32: 5 gives 15, while 11 would give
    // 33 and is cut to 32. Zero, which the standard library reports when the number is unknown,
    // gives the minimum.
    const std::vector<std::pair<unsigned, int>> cases = {{0, 12}, {1, 12},  {2, 12},  {3, 12},  {4, 12},     {5, 15},
                                                         {8, 24}, {10, 30}, {11, 32}, {64, 32}, {100000, 32}};
    for (auto [hardware, threads] : cases)
        EXPECT_EQ(workerThreadCount(hardware), threads) << hardware;
}

TEST(TaskProcessor, RunsTasksOnItsThreads)
{
    TaskProcessor pool(3);
    EXPECT_EQ(pool.threadCount(), 3u);
    std::promise<std::thread::id> where;
    pool.startTask([&] { where.set_value(std::this_thread::get_id()); });
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST(TaskProcessor, StopFinishesQueuedTasksThenRunsNewOnesInline)
{
    TaskProcessor pool(1);
    std::atomic<int> done{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Blocks the single thread, so the 50 tasks pile up behind it.
    pool.startTask([gate] { gate.wait(); });
    for (int i = 0; i < 50; ++i)
        pool.startTask([&] { ++done; });
    // stop() waits for queued tasks, so calling it here before the gate opens would block for
    // good.
    std::thread stopper([&] { pool.stop(); });
    release.set_value();
    stopper.join();
    EXPECT_EQ(done.load(), 50);
    EXPECT_EQ(pool.threadCount(), 0u);

    std::thread::id where;
    pool.startTask([&] { where = std::this_thread::get_id(); });
    // After stop the task has run by the time startTask returns, so the plain variable can be read
    // at once.
    EXPECT_EQ(where, std::this_thread::get_id());

    // Stopping twice is harmless.
    pool.stop();
}

TEST(TaskProcessor, AThrowingTaskDoesNotEndItsThread)
{
    TaskProcessor pool(1);
    const int before = activeTaskCount();
    pool.startTask([] { throw std::runtime_error("task failed"); });
    pool.startTask([] { throw 5; });
    std::promise<void> ran;
    // With one thread in the pool, this task runs only if that thread outlived both exceptions,
    // including the one that is no std::exception.
    pool.startTask([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    // The promise is set inside the task, before the task stops being counted, so the count is
    // polled.
    EXPECT_TRUE(eventually([&] { return activeTaskCount() == before; }));

    // Inline after stop, a throwing task is swallowed too.
    pool.stop();
    EXPECT_NO_THROW(pool.startTask([] { throw std::runtime_error("inline failure"); }));
    EXPECT_EQ(activeTaskCount(), before);
}

TEST(TaskProcessor, CountsRunningTasksAcrossPools)
{
    TaskProcessor a(2), b(2);
    // The exact count of 2 below needs a start from zero.
    ASSERT_TRUE(eventually([] { return activeTaskCount() == 0; }));
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> started{0};
    a.startTask([&, gate] {
        ++started;
        gate.wait();
    });
    b.startTask([&, gate] {
        ++started;
        gate.wait();
    });
    // Both tasks are inside their bodies once started reaches 2, so both are counted.
    ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
    EXPECT_EQ(activeTaskCount(), 2);
    release.set_value();
    EXPECT_TRUE(eventually([] { return activeTaskCount() == 0; }));
}

TEST(TaskProcessor, TasksMaySubmitToTheirOwnPool)
{
    TaskProcessor pool(2);
    std::promise<int> result;
    pool.startTask([&] { pool.startTask([&] { result.set_value(7); }); });
    auto future = result.get_future();
    // The bounded wait turns a deadlock into a failure instead of hanging in get().
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

TEST(TaskProcessor, ThePoolMayBeReleasedByOneOfItsOwnTasks)
{
    auto pool = std::make_shared<TaskProcessor>(2);
    // The shared pointer is moved into the task, so later calls need this one. It stays valid
    // while the gate keeps that task from letting go.
    TaskProcessor *raw = pool.get();
    std::promise<void> released;
    std::promise<void> later;
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    // The last owner lets go inside a task; a task queued behind it still runs.
    raw->startTask([owner = std::move(pool), gateFuture, &released]() mutable {
        gateFuture.wait();
        // Destroys the pool on one of its own threads, which cannot join itself.
        owner.reset();
        released.set_value();
    });
    raw->startTask([&] { later.set_value(); });
    // Opened after both tasks are queued, since the pool may be gone from here on.
    gate.set_value();
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
}
