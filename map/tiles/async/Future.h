#pragma once

#include "map/tiles/async/AsyncDetail.h"

namespace vesk::map::tiles {

// The result of asynchronous work, consumed by exactly one continuation,
// `wait`, or `share`. Continuations:
// - thenInWorkerThread: on a worker of the system (inline when the future
//   completes on such a worker already);
// - thenInMainThread: inside AsyncSystem::dispatchMainThreadTasks;
// - thenImmediately: on the thread that completes the future (or the
//   calling thread when it already is complete).
// A continuation that returns a Future or SharedFuture is unwrapped; one
// that throws rejects the resulting future. A rejection skips every then*
// continuation until a catch* continuation turns it into a value.
template <class T>
class Future {
public:
    using value_type = T;

    Future(Future &&) noexcept = default;
    Future &operator=(Future &&) noexcept = default;
    Future(const Future &) = delete;
    Future &operator=(const Future &) = delete;

    template <class F>
    auto thenInWorkerThread(F &&f) &&
    {
        return then<F>(vesk::map::tiles::detail::Where::Worker, std::forward<F>(f));
    }
    template <class F>
    auto thenInMainThread(F &&f) &&
    {
        return then<F>(vesk::map::tiles::detail::Where::Main, std::forward<F>(f));
    }
    template <class F>
    auto thenImmediately(F &&f) &&
    {
        return then<F>(vesk::map::tiles::detail::Where::Immediately, std::forward<F>(f));
    }

    // f(std::exception&&) -> T (or a future of T).
    template <class F>
    Future<T> catchInWorkerThread(F &&f) &&
    {
        return recover<F>(vesk::map::tiles::detail::Where::Worker, std::forward<F>(f));
    }
    template <class F>
    Future<T> catchInMainThread(F &&f) &&
    {
        return recover<F>(vesk::map::tiles::detail::Where::Main, std::forward<F>(f));
    }
    template <class F>
    Future<T> catchImmediately(F &&f) &&
    {
        return recover<F>(vesk::map::tiles::detail::Where::Immediately, std::forward<F>(f));
    }

    SharedFuture<T> share() &&;

    bool isReady() const { return m_state->isReady(); }

    // Blocks until the future completes; gives its value or throws its
    // failure. Must not be called on the thread that dispatches main-thread
    // tasks when the result depends on one: use waitInMainThread there.
    T wait() &&
    {
        m_state->wait();
        return take();
    }

    // Dispatches this system's main-thread tasks while it waits.
    T waitInMainThread() &&
    {
        vesk::map::tiles::detail::dispatchUntilReady(m_scheduler, m_state);
        return take();
    }

private:
    template <class U>
    friend class Future;
    template <class U>
    friend class SharedFuture;
    template <class U>
    friend class Promise;
    friend class AsyncSystem;
    friend struct vesk::map::tiles::detail::StateAccess;

    Future(vesk::map::tiles::detail::SchedulerPtr scheduler, vesk::map::tiles::detail::StatePtr<T> state)
        : m_scheduler(std::move(scheduler)), m_state(std::move(state))
    {}

    template <class F>
    auto then(vesk::map::tiles::detail::Where where, F &&f)
    {
        using R = vesk::map::tiles::detail::ConsumedReturn<T, std::decay_t<F>>;
        using Out = typename vesk::map::tiles::detail::Unwrap<R>::type;
        auto next = vesk::map::tiles::detail::then<true, T, R>(m_scheduler, m_state, where, std::forward<F>(f));
        return Future<Out>(m_scheduler, std::move(next));
    }

    template <class F>
    Future<T> recover(vesk::map::tiles::detail::Where where, F &&f)
    {
        using R = vesk::map::tiles::detail::CatchReturn<std::decay_t<F> &>;
        auto next = vesk::map::tiles::detail::recover<true, T, R>(m_scheduler, m_state, where, std::forward<F>(f));
        return Future<T>(m_scheduler, std::move(next));
    }

    T take()
    {
        if (m_state->error())
            std::rethrow_exception(m_state->error());
        if constexpr (!std::is_void_v<T>)
            return std::move(m_state->value());
    }

    vesk::map::tiles::detail::SchedulerPtr m_scheduler;
    vesk::map::tiles::detail::StatePtr<T> m_state;
};

} // namespace vesk::map::tiles

#include "map/tiles/async/SharedFuture.h"

namespace vesk::map::tiles {
template <class T>
SharedFuture<T> Future<T>::share() &&
{
    return SharedFuture<T>(std::move(m_scheduler), std::move(m_state));
}
} // namespace vesk::map::tiles
