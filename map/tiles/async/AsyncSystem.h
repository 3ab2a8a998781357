#pragma once

#include "map/tiles/async/Future.h"
#include "map/tiles/async/ITaskProcessor.h"
#include "map/tiles/async/Promise.h"
#include "map/tiles/async/SharedFuture.h"

#include <atomic>
#include <memory>
#include <vector>

namespace vesk::map::tiles {

// A handle on one scheduler: a task processor for worker work and a queue of
// main-thread work that only `dispatchMainThreadTasks` (or
// `dispatchOneMainThreadTask`) runs. Copies share the scheduler and compare
// equal.
class AsyncSystem {
public:
    explicit AsyncSystem(std::shared_ptr<ITaskProcessor> taskProcessor);

    template <class T>
    Promise<T> createPromise() const
    {
        return Promise<T>(m_scheduler);
    }

    // f(const Promise<T>&) starts the work; an exception from f rejects.
    template <class T, class F>
    Future<T> createFuture(F &&f) const
    {
        Promise<T> promise = createPromise<T>();
        try {
            f(promise);
        } catch (...) {
            promise.reject(std::current_exception());
        }
        return promise.getFuture();
    }

    template <class T>
    Future<std::decay_t<T>> createResolvedFuture(T &&value) const
    {
        auto state = std::make_shared<vesk::map::tiles::detail::State<std::decay_t<T>>>();
        state->resolve(std::decay_t<T>(std::forward<T>(value)));
        return Future<std::decay_t<T>>(m_scheduler, std::move(state));
    }

    Future<void> createResolvedFuture() const
    {
        auto state = std::make_shared<vesk::map::tiles::detail::State<void>>();
        state->resolve(vesk::map::tiles::detail::Unit{});
        return Future<void>(m_scheduler, std::move(state));
    }

    template <class T, class E>
    Future<T> createRejectedFuture(E &&error) const
    {
        auto state = std::make_shared<vesk::map::tiles::detail::State<T>>();
        if constexpr (std::is_same_v<std::decay_t<E>, std::exception_ptr>)
            state->reject(std::forward<E>(error));
        else
            state->reject(std::make_exception_ptr(std::forward<E>(error)));
        return Future<T>(m_scheduler, std::move(state));
    }

    // Runs f on a worker (at once when already on a worker of this system).
    template <class F>
    auto runInWorkerThread(F &&f) const
    {
        return createResolvedFuture().thenInWorkerThread(std::forward<F>(f));
    }
    // Runs f in the next main-thread dispatch.
    template <class F>
    auto runInMainThread(F &&f) const
    {
        return createResolvedFuture().thenInMainThread(std::forward<F>(f));
    }

    // Completes when all complete, with the values in the given order; the
    // first failure rejects it.
    template <class T>
    Future<std::vector<T>> all(std::vector<Future<T>> &&futures) const
    {
        return allOf<true, T>(std::move(futures));
    }
    template <class T>
    Future<std::vector<T>> all(std::vector<SharedFuture<T>> &&futures) const
    {
        return allOf<false, T>(std::move(futures));
    }
    Future<void> all(std::vector<Future<void>> &&futures) const;
    Future<void> all(std::vector<SharedFuture<void>> &&futures) const;

    // Runs the queued main-thread tasks, including those they queue.
    void dispatchMainThreadTasks();
    // Runs one queued main-thread task; false when there was none.
    bool dispatchOneMainThreadTask();

    bool operator==(const AsyncSystem &other) const { return m_scheduler == other.m_scheduler; }
    bool operator!=(const AsyncSystem &other) const { return !(*this == other); }

private:
    template <bool Consume, class T, class Fut>
    Future<std::vector<T>> allOf(std::vector<Fut> &&futures) const
    {
        auto target = std::make_shared<vesk::map::tiles::detail::State<std::vector<T>>>();
        if (futures.empty()) {
            target->resolve(std::vector<T>{});
            return Future<std::vector<T>>(m_scheduler, target);
        }
        struct Gather {
            std::mutex mutex;
            std::vector<std::optional<T>> values;
            size_t remaining = 0;
        };
        auto gather = std::make_shared<Gather>();
        gather->values.resize(futures.size());
        gather->remaining = futures.size();
        for (size_t i = 0; i < futures.size(); ++i) {
            auto state = vesk::map::tiles::detail::stateOf(futures[i]);
            state->onComplete([state, target, gather, i] {
                if (state->error()) {
                    target->reject(state->error());
                    return;
                }
                bool last = false;
                {
                    std::lock_guard lock(gather->mutex);
                    if constexpr (Consume)
                        gather->values[i].emplace(std::move(state->value()));
                    else
                        gather->values[i].emplace(state->value());
                    last = --gather->remaining == 0;
                }
                if (last) {
                    std::vector<T> out;
                    out.reserve(gather->values.size());
                    for (auto &v : gather->values)
                        out.push_back(std::move(*v));
                    target->resolve(std::move(out));
                }
            });
        }
        return Future<std::vector<T>>(m_scheduler, target);
    }

    template <class Fut>
    Future<void> allVoid(std::vector<Fut> &&futures) const;

    vesk::map::tiles::detail::SchedulerPtr m_scheduler;
};

} // namespace vesk::map::tiles
