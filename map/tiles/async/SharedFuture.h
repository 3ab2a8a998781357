/*
 * Lets several holders read or continue from one result by sharing its state instead of consuming
 * it. The public continuations only choose where the callback runs and pass on to then or recover,
 * which attach it to the state and wrap the new state in a Future. Both waiting methods first make
 * sure the state is complete and then read it through get. Future.h and this header include each
 * other, so the include at the end supplies the Future that these methods return.
 */
#pragma once

#include "map/tiles/async/AsyncDetail.h"

namespace vesk::map::tiles {

// A future any number of holders may wait on or continue from. Its
// continuations receive the value as `const T&` and follow the same thread
// rules as Future's.
template <class T>
class SharedFuture {
public:
    using value_type = T;

    // The continuations are const and callable on an lvalue, unlike Future's, so the same object
    // can take several of them and stay usable.
    template <class F>
    auto thenInWorkerThread(F &&f) const
    {
        return then<F>(vesk::map::tiles::detail::Where::Worker, std::forward<F>(f));
    }
    template <class F>
    auto thenInMainThread(F &&f) const
    {
        return then<F>(vesk::map::tiles::detail::Where::Main, std::forward<F>(f));
    }
    template <class F>
    auto thenImmediately(F &&f) const
    {
        return then<F>(vesk::map::tiles::detail::Where::Immediately, std::forward<F>(f));
    }

    template <class F>
    Future<T> catchInWorkerThread(F &&f) const
    {
        return recover<F>(vesk::map::tiles::detail::Where::Worker, std::forward<F>(f));
    }
    template <class F>
    Future<T> catchInMainThread(F &&f) const
    {
        return recover<F>(vesk::map::tiles::detail::Where::Main, std::forward<F>(f));
    }
    template <class F>
    Future<T> catchImmediately(F &&f) const
    {
        return recover<F>(vesk::map::tiles::detail::Where::Immediately, std::forward<F>(f));
    }

    bool isReady() const { return m_state->isReady(); }

    // Blocks until complete; gives the value or throws the failure.
    std::conditional_t<std::is_void_v<T>, void, const vesk::map::tiles::detail::Stored<T> &> wait() const
    {
        m_state->wait();
        return get();
    }

    // Runs queued main-thread tasks on the calling thread while waiting. Use it on the dispatching
    // thread, where wait would block for ever if the result depended on one of those tasks.
    std::conditional_t<std::is_void_v<T>, void, const vesk::map::tiles::detail::Stored<T> &> waitInMainThread() const
    {
        vesk::map::tiles::detail::dispatchUntilReady(m_scheduler, m_state);
        return get();
    }

private:
    template <class U>
    friend class Future;
    template <class U>
    friend class SharedFuture;
    friend class AsyncSystem;
    friend struct vesk::map::tiles::detail::StateAccess;

    SharedFuture(vesk::map::tiles::detail::SchedulerPtr scheduler, vesk::map::tiles::detail::StatePtr<T> state)
        : m_scheduler(std::move(scheduler)), m_state(std::move(state))
    {}

    template <class F>
    auto then(vesk::map::tiles::detail::Where where, F &&f) const
    {
        using R = vesk::map::tiles::detail::SharedReturn<T, std::decay_t<F>>;
        using Out = typename vesk::map::tiles::detail::Unwrap<R>::type;
        // Future passes true for the first template argument because its value may be moved out;
        // here it is false, since other holders still need the value.
        auto next = vesk::map::tiles::detail::then<false, T, R>(m_scheduler, m_state, where, std::forward<F>(f));
        return Future<Out>(m_scheduler, std::move(next));
    }

    // The result type stays Future<T> whatever the callback returns, whereas then derives its type
    // from the callback.
    template <class F>
    Future<T> recover(vesk::map::tiles::detail::Where where, F &&f) const
    {
        using R = vesk::map::tiles::detail::CatchReturn<std::decay_t<F> &>;
        auto next = vesk::map::tiles::detail::recover<false, T, R>(m_scheduler, m_state, where, std::forward<F>(f));
        return Future<T>(m_scheduler, std::move(next));
    }

    // Call only once the state is complete. The reference points into the shared state, so keep a
    // holder of that state while using it; a failure is rethrown on every call.
    std::conditional_t<std::is_void_v<T>, void, const vesk::map::tiles::detail::Stored<T> &> get() const
    {
        if (m_state->error())
            std::rethrow_exception(m_state->error());
        if constexpr (!std::is_void_v<T>)
            return m_state->value();
    }

    vesk::map::tiles::detail::SchedulerPtr m_scheduler;
    vesk::map::tiles::detail::StatePtr<T> m_state;
};

} // namespace vesk::map::tiles

#include "map/tiles/async/Future.h"
