#pragma once

// Machinery shared by Future, SharedFuture, Promise and AsyncSystem: the
// completion state of one future, the per-system scheduler and the move-only
// callable that carries continuations. Not for direct use.

#include "map/tiles/async/ITaskProcessor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::map::tiles {

template <class T>
class Future;
template <class T>
class SharedFuture;
template <class T>
class Promise;
class AsyncSystem;

namespace detail {

// A callable that may own move-only captures.
class UniqueTask {
public:
    UniqueTask() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueTask>>>
    UniqueTask(F &&f) : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f)))
    {}
    UniqueTask(UniqueTask &&) noexcept = default;
    UniqueTask &operator=(UniqueTask &&) noexcept = default;

    explicit operator bool() const { return m_impl != nullptr; }
    void operator()() { m_impl->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F &&f) : fn(std::move(f)) {}
        explicit Impl(const F &f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> m_impl;
};

// Where a continuation runs.
enum class Where { Immediately, Worker, Main };

// The scheduling core one AsyncSystem and all its copies share.
class Scheduler {
public:
    explicit Scheduler(std::shared_ptr<ITaskProcessor> processor);

    // Runs the task on a worker: inline when the calling thread already runs
    // a worker task of this scheduler, otherwise through the task processor.
    void runInWorker(UniqueTask task);
    // Runs the task inside dispatchMainThreadTasks: inline when the calling
    // thread is dispatching this scheduler's main-thread tasks right now,
    // otherwise queued until the next dispatch.
    void runInMain(UniqueTask task);
    void run(Where where, UniqueTask task);

    bool dispatchOne();
    void dispatchAll();
    // Dispatches main-thread tasks until `ready` holds.
    void dispatchUntil(const std::function<bool()> &ready);
    // Wakes a thread blocked in dispatchUntil.
    void wake();

    bool isWorkerThread() const;
    bool isMainThreadDispatch() const;

private:
    void queueMain(UniqueTask task);

    std::shared_ptr<ITaskProcessor> m_processor;
    std::mutex m_mainMutex;
    std::condition_variable m_mainChanged;
    std::deque<UniqueTask> m_mainQueue;
    unsigned m_wakeCount = 0;
};

using SchedulerPtr = std::shared_ptr<Scheduler>;

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// The one place a future's result lives. Completion happens once; later
// attempts are ignored. Callbacks run once the result is in, on the thread
// that completes the state (or at once when it already is complete).
template <class T>
class State {
public:
    bool resolve(Stored<T> &&value)
    {
        return complete([&] { m_value.emplace(std::move(value)); });
    }

    bool reject(std::exception_ptr error)
    {
        return complete([&] { m_error = std::move(error); });
    }

    void onComplete(UniqueTask callback)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_done) {
                m_callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

    bool isReady() const
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

    void wait() const
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_done; });
    }

    // Only after completion.
    const std::exception_ptr &error() const { return m_error; }
    Stored<T> &value() { return *m_value; }
    const Stored<T> &value() const { return *m_value; }

private:
    // Stores the outcome with `store` unless one is already in, then wakes
    // the waiters and runs the callbacks outside the lock.
    template <class Store>
    bool complete(Store &&store)
    {
        std::vector<UniqueTask> callbacks;
        {
            std::lock_guard lock(m_mutex);
            if (m_done)
                return false;
            store();
            m_done = true;
            callbacks.swap(m_callbacks);
        }
        m_ready.notify_all();
        for (auto &c : callbacks)
            c();
        return true;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    bool m_done = false;
    std::optional<Stored<T>> m_value;
    std::exception_ptr m_error;
    std::vector<UniqueTask> m_callbacks;
};

template <class T>
using StatePtr = std::shared_ptr<State<T>>;

// What a continuation returning R yields: futures are unwrapped.
template <class R>
struct Unwrap {
    using type = R;
    static constexpr bool isFuture = false;
};
template <class U>
struct Unwrap<Future<U>> {
    using type = U;
    static constexpr bool isFuture = true;
};
template <class U>
struct Unwrap<SharedFuture<U>> {
    using type = U;
    static constexpr bool isFuture = true;
};

// Type of `f(arg)` where arg is the stored value (or nothing for void).
template <class F, class Arg>
struct CallResult {
    using type = std::invoke_result_t<F, Arg>;
};
template <class F>
struct CallResult<F, void> {
    using type = std::invoke_result_t<F>;
};

// The state behind a Future or a SharedFuture; both let this read it.
struct StateAccess {
    template <class F>
    static auto of(const F &future)
    {
        return future.m_state;
    }
};
template <class F>
auto stateOf(const F &future)
{
    return StateAccess::of(future);
}

// Runs the scheduler's main-thread tasks on this thread until `state`
// completes.
template <class T>
void dispatchUntilReady(const SchedulerPtr &scheduler, const StatePtr<T> &state)
{
    state->onComplete([scheduler] { scheduler->wake(); });
    scheduler->dispatchUntil([state] { return state->isReady(); });
}

// Completes `target` with the outcome of `source` (moved from when
// `Consume`, copied otherwise).
template <bool Consume, class T>
void forward(const StatePtr<T> &source, const StatePtr<T> &target)
{
    source->onComplete([source, target] {
        if (source->error())
            target->reject(source->error());
        else if constexpr (Consume)
            target->resolve(std::move(source->value()));
        else
            target->resolve(Stored<T>(source->value()));
    });
}

// Calls f with the argument (or none) and completes `target` with what it
// returns, unwrapping a returned future. Exceptions reject `target`.
template <class R, class F, class... A>
void invokeInto(const StatePtr<typename Unwrap<R>::type> &target, F &f, A &&...args)
{
    using Out = typename Unwrap<R>::type;
    try {
        if constexpr (Unwrap<R>::isFuture) {
            R inner = std::invoke(f, std::forward<A>(args)...);
            forward<!std::is_same_v<R, SharedFuture<Out>>, Out>(stateOf(inner), target);
        } else if constexpr (std::is_void_v<R>) {
            std::invoke(f, std::forward<A>(args)...);
            target->resolve(Unit{});
        } else {
            target->resolve(std::invoke(f, std::forward<A>(args)...));
        }
    } catch (...) {
        target->reject(std::current_exception());
    }
}

// Runs f(std::exception&&) for a rejection; a failure that is not a
// standard exception reaches f as one with the text "Unknown exception".
template <class R, class F>
void invokeCatch(const StatePtr<typename Unwrap<R>::type> &target, F &f, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::exception &e) {
        invokeInto<R>(target, f, std::move(e));
    } catch (...) {
        std::runtime_error unknown("Unknown exception");
        invokeInto<R>(target, f, std::move(unknown));
    }
}

// What a continuation of a Future<T> (taking T&&) or of a SharedFuture<T>
// (taking const T&) returns, before unwrapping.
template <class T>
using ConsumedArg = std::conditional_t<std::is_void_v<T>, void, std::add_rvalue_reference_t<T>>;
template <class T>
using SharedArg = std::conditional_t<std::is_void_v<T>, void, std::add_lvalue_reference_t<const Stored<T>>>;
template <class T, class F>
using ConsumedReturn = typename CallResult<F, ConsumedArg<T>>::type;
template <class T, class F>
using SharedReturn = typename CallResult<F, SharedArg<T>>::type;
template <class F>
using CatchReturn = std::invoke_result_t<F, std::exception &&>;

// A continuation of `source` that runs f on the value where `where` says.
// A rejection passes to the result without running f.
template <bool Consume, class T, class R, class F>
StatePtr<typename Unwrap<R>::type> then(const SchedulerPtr &scheduler, const StatePtr<T> &source, Where where, F &&f)
{
    using Out = typename Unwrap<R>::type;
    auto target = std::make_shared<State<Out>>();
    source->onComplete([scheduler, source, target, where, fn = std::forward<F>(f)]() mutable {
        if (source->error()) {
            target->reject(source->error());
            return;
        }
        scheduler->run(where, [source, target, fn = std::move(fn)]() mutable {
            if constexpr (std::is_void_v<T>) {
                invokeInto<R>(target, fn);
            } else if constexpr (Consume) {
                invokeInto<R>(target, fn, std::move(source->value()));
            } else {
                const T &v = source->value();
                invokeInto<R>(target, fn, v);
            }
        });
    });
    return target;
}

// A continuation that runs f only for a rejection; a value passes through.
template <bool Consume, class T, class R, class F>
StatePtr<T> recover(const SchedulerPtr &scheduler, const StatePtr<T> &source, Where where, F &&f)
{
    static_assert(std::is_same_v<typename Unwrap<R>::type, T>, "a catch continuation must give the future's own type");
    auto target = std::make_shared<State<T>>();
    source->onComplete([scheduler, source, target, where, fn = std::forward<F>(f)]() mutable {
        if (!source->error()) {
            if constexpr (Consume)
                target->resolve(std::move(source->value()));
            else
                target->resolve(Stored<T>(source->value()));
            return;
        }
        scheduler->run(where, [source, target, fn = std::move(fn)]() mutable { invokeCatch<R>(target, fn, source->error()); });
    });
    return target;
}

} // namespace detail
} // namespace vesk::map::tiles
