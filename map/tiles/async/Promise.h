#pragma once

#include "map/tiles/async/Future.h"

namespace vesk::map::tiles {

// The writing end of a Future. Copies share one result; the first resolve
// or reject wins and later ones are ignored. When the last copy goes away
// without either, the future is rejected ("The promise was abandoned before
// it was resolved.") so nobody waits for ever.
template <class T>
class Promise {
public:
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    void resolve(U &&value) const
    {
        m_owner->state->resolve(vesk::map::tiles::detail::Stored<T>(std::forward<U>(value)));
    }
    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    void resolve() const
    {
        m_owner->state->resolve(vesk::map::tiles::detail::Unit{});
    }

    void reject(std::exception_ptr error) const { m_owner->state->reject(std::move(error)); }
    template <class E, class = std::enable_if_t<!std::is_same_v<std::decay_t<E>, std::exception_ptr>>>
    void reject(E &&error) const
    {
        m_owner->state->reject(std::make_exception_ptr(std::forward<E>(error)));
    }

    Future<T> getFuture() const { return Future<T>(m_owner->scheduler, m_owner->state); }

private:
    friend class AsyncSystem;

    struct Owner {
        Owner(vesk::map::tiles::detail::SchedulerPtr s, vesk::map::tiles::detail::StatePtr<T> st)
            : scheduler(std::move(s)), state(std::move(st))
        {}
        Owner(const Owner &) = delete;
        Owner &operator=(const Owner &) = delete;
        vesk::map::tiles::detail::SchedulerPtr scheduler;
        vesk::map::tiles::detail::StatePtr<T> state;
        ~Owner()
        {
            if (!state->isReady())
                state->reject(std::make_exception_ptr(std::runtime_error("The promise was abandoned before it was resolved.")));
        }
    };

    explicit Promise(vesk::map::tiles::detail::SchedulerPtr scheduler)
        : m_owner(std::make_shared<Owner>(std::move(scheduler), std::make_shared<vesk::map::tiles::detail::State<T>>()))
    {}

    std::shared_ptr<Owner> m_owner;
};

} // namespace vesk::map::tiles
