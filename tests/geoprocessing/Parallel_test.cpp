// Work made on threads in bands and kept in the order of its items.
#include "geoprocessing/engine/Parallel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>

using vesk::geoprocessing::madeInBands;

TEST(MadeInBands, KeepsWhatWasMadeInItemOrderWhateverTheBands)
{
    struct Case {
        std::size_t count;
        std::size_t minimumPerBand;
    };
    // From nothing and one band on the calling thread to many small bands
    // shared by every thread, which may finish in any order.
    const Case cases[] = {{0, 1}, {1, 1}, {7, 256}, {1000, 1}, {100000, 16}, {100000, 100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, bands of at least " << c.minimumPerBand);
        // Every third item is made nothing of; the others their index twice.
        const std::vector<std::size_t> made =
            madeInBands<std::size_t>(c.count, c.minimumPerBand, [&](std::size_t first, std::size_t end, auto &&keep) {
                for (std::size_t i = first; i < end; ++i)
                    if (i % 3 != 0)
                        keep(i, i * 2);
            });
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < c.count; ++i)
            if (i % 3 != 0)
                expected.push_back(i * 2);
        EXPECT_EQ(made, expected);
    }
}

TEST(MadeInBands, MovesItemsThatCannotBeCopied)
{
    const std::vector<std::unique_ptr<int>> made =
        madeInBands<std::unique_ptr<int>>(5000, 8, [](std::size_t first, std::size_t end, auto &&keep) {
            for (std::size_t i = first; i < end; ++i)
                if (i % 2 == 0)
                    keep(i, std::make_unique<int>(int(i)));
        });
    ASSERT_EQ(made.size(), 2500u);
    for (std::size_t k = 0; k < made.size(); ++k) {
        ASSERT_NE(made[k], nullptr);
        EXPECT_EQ(*made[k], int(2 * k));
    }
}

// The bands run on as many threads as the calling thread may use: on one
// allowed CPU (as under taskset -c 0) all on the calling thread; with more
// CPUs allowed, on more than one.
TEST(InBands, ThreadsFollowTheCpusTheCallerMayUse)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const auto threadsUsed = [] {
        std::mutex lock;
        std::set<std::thread::id> ids;
        vesk::geoprocessing::inBands(4096, 1, [&](std::size_t, std::size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::lock_guard<std::mutex> hold(lock);
            ids.insert(std::this_thread::get_id());
        });
        return ids;
    };
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
            first = cpu;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(vesk::geoprocessing::usableThreads(), 1u);
    const std::set<std::thread::id> alone = threadsUsed();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(alone, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(vesk::geoprocessing::usableThreads(), std::min<std::size_t>(std::size_t(CPU_COUNT(&all)), 64));
    if (CPU_COUNT(&all) > 1)
        EXPECT_GT(threadsUsed().size(), 1u);
}
