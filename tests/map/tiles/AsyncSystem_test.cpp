/*
 * Exercises the futures of AsyncSystem: the thread each kind of continuation runs on, how values
 * and exceptions travel down a chain, and how several futures join into one. Every fixture test
 * gets its own pool of four and tells threads apart by comparing ids with that pool and with the
 * thread that built the fixture. Main-thread steps wait for a dispatch call or waitInMainThread,
 * so a plain wait from the test thread on such a chain would block unless the step had already
 * been dispatched. Waiting on a Future consumes it, hence the std::move, while a SharedFuture can
 * be waited on repeatedly.
 */
#include "map/tiles/async/AsyncSystem.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vesk::map::tiles;
using vesk::tiles::test::TestTaskProcessor;

namespace {

class AsyncSystemTest : public ::testing::Test {
protected:
    // Declared before the system, which is constructed from it; members initialise in declaration
    // order.
    std::shared_ptr<TestTaskProcessor> pool = std::make_shared<TestTaskProcessor>(4);
    AsyncSystem system{pool};
    // The test body runs on the thread that constructs the fixture, so this is also the id of
    // whichever test body calls dispatch or waitInMainThread.
    std::thread::id mainId = std::this_thread::get_id();
};

// Consumes the future and turns its rejection into text. A future that succeeds yields the
// fallback string, so a comparison with an expected message fails visibly. It uses the plain wait,
// so the chain must not depend on a main-thread step.
std::string failureText(Future<int> &&future)
{
    try {
        std::move(future).wait();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

TEST_F(AsyncSystemTest, WorkerContinuationsRunOnThePool)
{
    auto id = system.runInWorkerThread([] { return std::this_thread::get_id(); }).wait();
    EXPECT_TRUE(pool->isPoolThread(id));
    EXPECT_NE(id, mainId);

    auto later = system.createResolvedFuture(5).thenInWorkerThread([this](int v) {
        EXPECT_TRUE(pool->isPoolThread(std::this_thread::get_id()));
        return v * 2;
    });
    EXPECT_EQ(std::move(later).wait(), 10);
}

TEST_F(AsyncSystemTest, MainThreadContinuationsRunOnlyInsideDispatch)
{
    std::atomic<int> ran{0};
    std::thread::id where;
    auto future = system.createResolvedFuture(1).thenInMainThread([&](int v) {
        where = std::this_thread::get_id();
        ++ran;
        return v + 1;
    });
    // A resolved future does not run its main-thread continuation by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pause above gives a continuation wrongly sent to the pool time to run and be counted.
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(future.isReady());

    system.dispatchMainThreadTasks();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(where, mainId);
    EXPECT_EQ(std::move(future).wait(), 2);
    // False means nothing was left to run: the earlier dispatch emptied the queue.
    EXPECT_FALSE(system.dispatchOneMainThreadTask());
}

TEST_F(AsyncSystemTest, MainThreadContinuationQueuedFromWorkerRunsOnTheDispatchingThread)
{
    std::thread::id where;
    auto future = system.runInWorkerThread([] { return 3; }).thenInMainThread([&](int v) {
        where = std::this_thread::get_id();
        return v;
    });
    // The test thread is the one that must run the queued step, so it has to dispatch while it
    // waits; a plain wait would block it for good.
    EXPECT_EQ(std::move(future).waitInMainThread(), 3);
    EXPECT_EQ(where, mainId);
}

TEST_F(AsyncSystemTest, MainThreadTaskQueuedDuringDispatchRunsInTheSameDispatch)
{
    std::vector<int> order;
    system.runInMainThread([&] {
        order.push_back(1);
        // Running the nested task at once puts 2 between 1 and 3. Queuing it until the outer task
        // returned would give 1, 3, 2.
        system.runInMainThread([&] { order.push_back(2); });
        order.push_back(3);
    });
    system.dispatchMainThreadTasks();
    // Inside a dispatch, a new main-thread task runs at once.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(AsyncSystemTest, ImmediateContinuationsRunOnTheCompletingThread)
{
    auto promise = system.createPromise<int>();
    std::thread::id where;
    // Attached while the promise is still pending, so the step is left for whichever thread
    // resolves it, here the extra one.
    auto future = promise.getFuture().thenImmediately([&](int v) {
        where = std::this_thread::get_id();
        return v;
    });
    std::thread other([&] { promise.resolve(7); });
    // Read before the join, since a joined std::thread reports an empty id.
    const auto otherId = other.get_id();
    other.join();
    EXPECT_EQ(std::move(future).wait(), 7);
    EXPECT_EQ(where, otherId);

    // Already complete: runs at once on the calling thread.
    std::thread::id now;
    auto ready = system.createResolvedFuture(1).thenImmediately([&](int v) {
        now = std::this_thread::get_id();
        return v;
    });
    EXPECT_TRUE(ready.isReady());
    EXPECT_EQ(now, mainId);
}

TEST_F(AsyncSystemTest, WorkerWorkStartedOnAWorkerOfTheSameSystemRunsInline)
{
    // Travels by value through the chain; each step fills in its own thread id and passes the
    // record on.
    struct Seen {
        std::thread::id resolver, outer, inner, chained;
        bool innerReadyAtOnce = false;
    };
    // The chain is in place before a worker completes its start.
    auto start = system.createPromise<Seen>();
    auto chain = start.getFuture()
                     .thenInWorkerThread([&](Seen s) {
                         s.outer = std::this_thread::get_id();
                         auto inner = system.runInWorkerThread([] { return std::this_thread::get_id(); });
                         // Sampled before the wait, which would make any future look finished.
                         // True shows that the nested work ran inside the runInWorkerThread call
                         // itself.
                         s.innerReadyAtOnce = inner.isReady();
                         s.inner = std::move(inner).wait();
                         return s;
                     })
                     .thenInWorkerThread([](Seen s) {
                         s.chained = std::this_thread::get_id();
                         return s;
                     });
    // A baseline makes the final check count only the tasks begun by this chain.
    const int before = pool->tasksStarted();
    // The lambda holds its own copy of the promise, and resolving that copy completes the future
    // taken from the original. The steps already attached then run inline on this worker.
    system.runInWorkerThread([start] {
        Seen s;
        s.resolver = std::this_thread::get_id();
        start.resolve(s);
    });
    const Seen seen = std::move(chain).wait();
    EXPECT_TRUE(pool->isPoolThread(seen.resolver));
    EXPECT_TRUE(seen.innerReadyAtOnce);
    EXPECT_EQ(seen.outer, seen.resolver);
    EXPECT_EQ(seen.inner, seen.resolver);
    EXPECT_EQ(seen.chained, seen.resolver);
    // One task for the whole chain.
    EXPECT_EQ(pool->tasksStarted() - before, 1);
}

TEST_F(AsyncSystemTest, WorkerOfAnotherSystemDoesNotRunInline)
{
    auto otherPool = std::make_shared<TestTaskProcessor>(1);
    AsyncSystem other(otherPool);
    auto ids = system
                   .runInWorkerThread([&] {
                       auto mine = std::this_thread::get_id();
                       // Blocking a worker here is fine because the awaited task belongs to the
                       // other pool, whose single thread is free.
                       auto theirs = other.runInWorkerThread([] { return std::this_thread::get_id(); }).wait();
                       return std::make_pair(mine, theirs);
                   })
                   .wait();
    EXPECT_TRUE(pool->isPoolThread(ids.first));
    EXPECT_TRUE(otherPool->isPoolThread(ids.second));
    EXPECT_NE(ids.first, ids.second);
    EXPECT_FALSE(system == other);
    // A copy compares equal to its source, whereas systems built on different pools do not.
    AsyncSystem copy = system;
    EXPECT_TRUE(copy == system);
}

TEST_F(AsyncSystemTest, AfterThePoolStopsTasksRunInline)
{
    pool->stop();
    std::thread::id where;
    // With the pool stopped, the caller runs the work itself, so the future is ready on return and
    // the recorded id is the main one.
    auto future = system.runInWorkerThread([&] {
        where = std::this_thread::get_id();
        return 11;
    });
    EXPECT_TRUE(future.isReady());
    EXPECT_EQ(std::move(future).wait(), 11);
    EXPECT_EQ(where, mainId);

    auto chained = system.createResolvedFuture(2).thenInWorkerThread([](int v) { return v + 1; }).thenInWorkerThread([](int v) {
        return v * 10;
    });
    // Both worker steps ran while the chain was being built: (2 + 1) * 10 = 30.
    EXPECT_TRUE(chained.isReady());
    EXPECT_EQ(std::move(chained).wait(), 30);
}

TEST_F(AsyncSystemTest, ContinuationsReturningFuturesAreUnwrapped)
{
    // Spelling out Future<int> is part of the check: a nested future would not convert to it. The
    // outer step passes 4 to the inner task, which gives 4 * 3 = 12.
    Future<int> unwrapped = system.createResolvedFuture(4).thenInWorkerThread(
        [this](int v) { return system.runInWorkerThread([v] { return v * 3; }); });
    EXPECT_EQ(std::move(unwrapped).wait(), 12);

    auto promise = system.createPromise<std::string>();
    SharedFuture<std::string> shared = promise.getFuture().share();
    Future<std::string> fromShared = system.createResolvedFuture().thenImmediately([shared] { return shared; });
    // The outer step has already run, but its result stays pending until the shared future it
    // returned completes.
    EXPECT_FALSE(fromShared.isReady());
    promise.resolve(std::string("late"));
    EXPECT_EQ(std::move(fromShared).wait(), "late");

    Future<void> voidInner =
        system.createResolvedFuture(1).thenImmediately([this](int) { return system.runInWorkerThread([] {}); });
    std::move(voidInner).wait();

    // The outer step returns normally; the failure comes from the inner future and has to reach
    // the outer one with its message intact.
    Future<int> rejectedInner = system.createResolvedFuture(1).thenImmediately(
        [this](int) { return system.runInWorkerThread([]() -> int { throw std::runtime_error("inner failed"); }); });
    EXPECT_EQ(failureText(std::move(rejectedInner)), "inner failed");
}

TEST_F(AsyncSystemTest, ThrowingContinuationsRejectAndSkipLaterSteps)
{
    // Each case builds a future that fails in a different place, and the loop runs the same checks
    // on all of them.
    struct Case {
        const char *name;
        std::function<Future<int>(AsyncSystem &)> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"worker", [](AsyncSystem &s) { return s.runInWorkerThread([]() -> int { throw std::runtime_error("worker failed"); }); },
         "worker failed"},
        {"immediate",
         [](AsyncSystem &s) {
             return s.createResolvedFuture(1).thenImmediately([](int) -> int { throw std::out_of_range("immediate failed"); });
         },
         "immediate failed"},
        {"starter",
         [](AsyncSystem &s) {
             // The starter throws without touching its promise, so the exception itself has to
             // become the rejection instead of escaping from createFuture.
             return s.createFuture<int>([](const Promise<int> &) { throw std::runtime_error("starter failed"); });
         },
         "starter failed"},
        {"rejected", [](AsyncSystem &s) { return s.createRejectedFuture<int>(std::runtime_error("given failure")); },
         "given failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> laterRan{false};
        // The failure must pass through this step without running it. The flag is atomic because
        // the body would run on a pool thread.
        auto future = c.make(system).thenInWorkerThread([&](int v) {
            laterRan = true;
            return v;
        });
        EXPECT_EQ(failureText(std::move(future)), c.expected);
        EXPECT_FALSE(laterRan.load());
    }
}

TEST_F(AsyncSystemTest, RejectionKeepsTheExceptionType)
{
    auto future = system.runInWorkerThread([]() -> int { throw std::out_of_range("range"); });
    // The concrete type has to survive the trip between threads; a copy sliced to std::exception
    // would not match.
    EXPECT_THROW(std::move(future).wait(), std::out_of_range);
}

TEST_F(AsyncSystemTest, CatchContinuationsRecover)
{
    auto recovered =
        system.runInWorkerThread([]() -> int { throw std::runtime_error("lost"); }).catchImmediately([](std::exception &&e) {
            // Returns 42 only if the handler saw the original message, so the value checks both
            // the recovery and the exception passed in.
            return std::string(e.what()) == "lost" ? 42 : -1;
        });
    EXPECT_EQ(std::move(recovered).wait(), 42);

    std::string text;
    // An int is not a std::exception, yet the handler takes one, so it receives a substitute with
    // a fixed text.
    auto unknown = system.runInWorkerThread([]() -> int { throw 17; }).catchInWorkerThread([&](std::exception &&e) {
        text = e.what();
        return 0;
    });
    EXPECT_EQ(std::move(unknown).wait(), 0);
    EXPECT_EQ(text, "Unknown exception");

    // A value passes a catch untouched; the catch body does not run.
    bool caught = false;
    auto passed = system.createResolvedFuture(9).catchImmediately([&](std::exception &&) {
        caught = true;
        return 0;
    });
    EXPECT_EQ(std::move(passed).wait(), 9);
    EXPECT_FALSE(caught);

    auto onMain =
        system.runInWorkerThread([]() -> int { throw std::runtime_error("x"); }).catchInMainThread([&](std::exception &&) {
            EXPECT_EQ(std::this_thread::get_id(), mainId);
            return 5;
        });
    // The handler is queued for the main thread, so this wait must dispatch it.
    EXPECT_EQ(std::move(onMain).waitInMainThread(), 5);

    // A catch that throws rejects with its own failure.
    auto rethrown = system.createRejectedFuture<int>(std::runtime_error("first")).catchImmediately([](std::exception &&) -> int {
        throw std::runtime_error("second");
    });
    EXPECT_EQ(failureText(std::move(rethrown)), "second");
}

TEST_F(AsyncSystemTest, AbandonedPromiseRejects)
{
    Future<int> future = [&] {
        auto promise = system.createPromise<int>();
        // A second copy shows that rejection also works when several copies exist: both die as the
        // lambda returns, while the future lives on.
        auto copy = promise;
        return promise.getFuture();
    }();
    // Checked before waiting, so a promise that failed to reject stops the test here instead of
    // hanging it.
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(std::move(future)), "The promise was abandoned before it was resolved.");
}

TEST_F(AsyncSystemTest, FirstCompletionWins)
{
    auto promise = system.createPromise<int>();
    promise.resolve(1);
    promise.resolve(2);
    promise.reject(std::runtime_error("late"));
    // The later resolve and reject are ignored without throwing, and a future taken after
    // completion still delivers the first value, 1.
    EXPECT_EQ(promise.getFuture().wait(), 1);
}

TEST_F(AsyncSystemTest, SharedFutureServesEveryHolder)
{
    auto promise = system.createPromise<std::string>();
    SharedFuture<std::string> shared = promise.getFuture().share();
    // Three continuations hang on one pending result. They take it by const reference, so none can
    // move the string away from the others.
    auto a = shared.thenInWorkerThread([](const std::string &s) { return s.size(); });
    auto b = shared.thenImmediately([](const std::string &s) { return s + "!"; });
    auto c = shared.thenInMainThread([](const std::string &s) { return s + "?"; });
    promise.resolve(std::string("tile"));
    EXPECT_EQ(std::move(a).wait(), 4u);
    EXPECT_EQ(std::move(b).wait(), "tile!");
    EXPECT_EQ(std::move(c).waitInMainThread(), "tile?");
    EXPECT_EQ(shared.wait(), "tile");
    EXPECT_EQ(shared.wait(), "tile");

    auto failing = system.createRejectedFuture<int>(std::runtime_error("shared failure")).share();
    EXPECT_THROW(failing.wait(), std::runtime_error);
    // The earlier wait threw but did not use up the failure, so a catch attached afterwards still
    // receives it.
    EXPECT_EQ(failing.catchImmediately([](std::exception &&) { return 3; }).wait(), 3);
}

TEST_F(AsyncSystemTest, MoveOnlyValuesPassThroughChains)
{
    // unique_ptr cannot be copied, so each hand-over between steps must move the value. The same
    // int goes from 6 to 6 * 7 = 42.
    auto future =
        system.runInWorkerThread([] { return std::make_unique<int>(6); }).thenInWorkerThread([](std::unique_ptr<int> p) {
            *p *= 7;
            return p;
        });
    auto result = std::move(future).wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST_F(AsyncSystemTest, AllKeepsOrderAndRejectsOnFailure)
{
    std::vector<Future<int>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(system.runInWorkerThread([i] {
            // Earlier tasks sleep longer, 1000 microseconds for i = 0 down to 50 for i = 19, so
            // they tend to finish out of order while the results must keep input order.
            std::this_thread::sleep_for(std::chrono::microseconds((20 - i) * 50));
            return i;
        }));
    auto values = system.all(std::move(futures)).wait();
    ASSERT_EQ(values.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(values[i], i);

    std::vector<Future<int>> mixed;
    mixed.push_back(system.createResolvedFuture(1));
    mixed.push_back(system.createRejectedFuture<int>(std::runtime_error("one failed")));
    EXPECT_THROW(system.all(std::move(mixed)).wait(), std::runtime_error);

    // An empty list completes with an empty result; there is no last future whose completion could
    // trigger it.
    EXPECT_TRUE(system.all(std::vector<Future<int>>{}).wait().empty());

    // Values given as lvalues are copied in.
    const std::string text = "kept";
    std::string copy = text;
    EXPECT_EQ(system.createResolvedFuture(copy).wait(), "kept");
    EXPECT_EQ(copy, "kept");

    std::vector<Future<void>> voids;
    std::atomic<int> count{0};
    for (int i = 0; i < 5; ++i)
        voids.push_back(system.runInWorkerThread([&] { ++count; }));
    // The tasks hold a reference to count, so this wait must finish before count is read or goes
    // out of scope.
    system.all(std::move(voids)).wait();
    EXPECT_EQ(count.load(), 5);
}

TEST_F(AsyncSystemTest, WaitInMainThreadDispatchesWhatItWaitsFor)
{
    // The result needs a main-thread step between two worker steps.
    auto future =
        system.runInWorkerThread([] { return 1; }).thenInMainThread([](int v) { return v + 1; }).thenInWorkerThread([](int v) {
            return v + 1;
        });
    // The wait dispatches the middle step once the first worker finishes, then keeps waiting for
    // the last one: 1 + 1 + 1 = 3.
    EXPECT_EQ(std::move(future).waitInMainThread(), 3);
}

TEST_F(AsyncSystemTest, ManyConcurrentChainsAllComplete)
{
    // Must stay divisible by four, since each of the four threads starts a quarter of the chains
    // and the expected sum relies on it.
    constexpr int kChains = 2000;
    std::atomic<int> mainRuns{0};
    std::vector<Future<int>> futures;
    std::vector<std::thread> starters;
    std::mutex mutex;
    for (int t = 0; t < 4; ++t)
        starters.emplace_back([&, t] {
            for (int i = 0; i < kChains / 4; ++i) {
                auto f = system.runInWorkerThread([i] { return i; })
                             .thenInMainThread([&](int v) {
                                 ++mainRuns;
                                 return v;
                             })
                             .thenImmediately([](int v) { return v + 1; });
                // Guards the vector shared by the four starters; the chain is built outside the
                // lock so that starts really overlap.
                std::lock_guard lock(mutex);
                futures.push_back(std::move(f));
            }
        });
    // Once the starters are joined, the futures can be read without the lock. None of them
    // dispatches, so the main-thread steps are left for the waits below.
    for (auto &s : starters)
        s.join();
    long long sum = 0;
    for (auto &f : futures)
        sum += std::move(f).waitInMainThread();
    EXPECT_EQ(mainRuns.load(), kChains);
    // Each starter adds up i + 1 for i from 0 to 499, which is 500 * 501 / 2 = 125250, and four of
    // them make 501000.
    EXPECT_EQ(sum, 4LL * ((kChains / 4) * (kChains / 4 + 1) / 2));
}
