#pragma once

// Callers waiting on one load: the first to wait starts it, later ones queue
// behind it, and when it ends every one queued by then is handed back to run
// (or drop, when the load failed). Not thread-safe: used on the GUI thread.

#include <functional>
#include <utility>
#include <vector>

namespace vesk::app::reference {

class LoadWaiters {
public:
    using Waiter = std::function<void()>;

    // Queues `then`; true when no load was on its way, and the caller is to
    // start one.
    bool wait(Waiter then)
    {
        m_waiters.push_back(std::move(then));
        if (m_loading)
            return false;
        m_loading = true;
        return true;
    }

    bool loading() const { return m_loading; }

    // The load ended: the waiters queued for it, in the order they came; the
    // next wait starts a new load.
    std::vector<Waiter> finish()
    {
        m_loading = false;
        return std::exchange(m_waiters, {});
    }

private:
    bool m_loading = false;
    std::vector<Waiter> m_waiters;
};

} // namespace vesk::app::reference
