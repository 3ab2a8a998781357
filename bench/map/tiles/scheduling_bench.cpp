// Cost of one continuation in the asynchronous system, by where it runs.
#include "map/tiles/async/AsyncSystem.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vesk::map::tiles;

using Pool = vesk::tiles::test::TestTaskProcessor;

constexpr int kChain = 100;

// Continuations on the completing thread.
void BM_ImmediateContinuation(benchmark::State &state)
{
    AsyncSystem system(std::make_shared<Pool>(2));
    for (auto _ : state) {
        auto promise = system.createPromise<int>();
        Future<int> f = promise.getFuture();
        for (int i = 0; i < kChain; ++i)
            f = std::move(f).thenImmediately([](int v) { return v + 1; });
        promise.resolve(0);
        benchmark::DoNotOptimize(std::move(f).wait());
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_ImmediateContinuation);

// A chain of worker continuations: the first hops to the pool, the rest run
// inline on that worker.
void BM_WorkerContinuationChain(benchmark::State &state)
{
    AsyncSystem system(std::make_shared<Pool>(4));
    for (auto _ : state) {
        auto promise = system.createPromise<int>();
        Future<int> f = promise.getFuture();
        for (int i = 0; i < kChain; ++i)
            f = std::move(f).thenInWorkerThread([](int v) { return v + 1; });
        promise.resolve(0);
        benchmark::DoNotOptimize(std::move(f).wait());
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_WorkerContinuationChain)->UseRealTime();

// Each worker task started from outside the pool: one queue hand-over each.
void BM_WorkerTaskFromOutside(benchmark::State &state)
{
    AsyncSystem system(std::make_shared<Pool>(4));
    for (auto _ : state) {
        std::vector<Future<int>> futures;
        futures.reserve(kChain);
        for (int i = 0; i < kChain; ++i)
            futures.push_back(system.runInWorkerThread([i] { return i; }));
        benchmark::DoNotOptimize(system.all(std::move(futures)).wait());
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_WorkerTaskFromOutside)->UseRealTime();

// Main-thread continuations queued, then run by one dispatch.
void BM_MainThreadDispatch(benchmark::State &state)
{
    AsyncSystem system(std::make_shared<Pool>(1));
    for (auto _ : state) {
        std::vector<Future<int>> futures;
        futures.reserve(kChain);
        for (int i = 0; i < kChain; ++i)
            futures.push_back(system.createResolvedFuture(i).thenInMainThread([](int v) { return v + 1; }));
        system.dispatchMainThreadTasks();
        benchmark::DoNotOptimize(futures.back().isReady());
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_MainThreadDispatch);

// A shared future with many continuations.
void BM_SharedFutureFanOut(benchmark::State &state)
{
    AsyncSystem system(std::make_shared<Pool>(1));
    for (auto _ : state) {
        auto promise = system.createPromise<int>();
        SharedFuture<int> shared = promise.getFuture().share();
        std::vector<Future<int>> futures;
        futures.reserve(kChain);
        for (int i = 0; i < kChain; ++i)
            futures.push_back(shared.thenImmediately([](const int &v) { return v + 1; }));
        promise.resolve(1);
        benchmark::DoNotOptimize(futures.back().isReady());
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_SharedFutureFanOut);

} // namespace

BENCHMARK_MAIN();
