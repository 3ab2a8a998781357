/*
 * Schedules tasks on a task processor or on a mutex-guarded main-thread queue, and joins futures
 * into one. Thread-local markers record which scheduler's task the current thread is running, so
 * work aimed at the same place runs inline instead of being queued again. Main-thread work waits
 * in the queue until some thread calls a dispatch function, and that thread then counts as the
 * main thread while each task runs.
 */
#include "map/tiles/async/AsyncSystem.h"

namespace vesk::map::tiles {
namespace detail {
namespace {

// The scheduler whose worker task, or whose main-thread dispatch, the
// current thread is running (identity only, never dereferenced).
thread_local const Scheduler *currentWorkerScheduler = nullptr;
thread_local const Scheduler *currentMainScheduler = nullptr;

// Sets a marker for one scope and puts the previous value back, even when the task throws.
// Restoring rather than clearing matters when a task of one scheduler runs nested inside a task of
// another.
class Marker {
public:
    Marker(const Scheduler *&slot, const Scheduler *value) : m_slot(slot), m_previous(slot) { m_slot = value; }
    ~Marker() { m_slot = m_previous; }
    Marker(const Marker &) = delete;
    Marker &operator=(const Marker &) = delete;

private:
    const Scheduler *&m_slot;
    const Scheduler *m_previous;
};

} // namespace

Scheduler::Scheduler(std::shared_ptr<ITaskProcessor> processor) : m_processor(std::move(processor))
{
    if (!m_processor)
        throw std::invalid_argument("An asynchronous system needs a task processor.");
}

void Scheduler::runInWorker(UniqueTask task)
{
    if (currentWorkerScheduler == this) {
        task();
        return;
    }
    // std::function needs a copyable callable, so the task sits behind a shared pointer and the
    // lambda copies only that pointer.
    auto shared = std::make_shared<UniqueTask>(std::move(task));
    const Scheduler *self = this;
    m_processor->startTask([self, shared] {
        Marker marker(currentWorkerScheduler, self);
        (*shared)();
    });
}

void Scheduler::runInMain(UniqueTask task)
{
    if (currentMainScheduler == this) {
        task();
        return;
    }
    queueMain(std::move(task));
}

void Scheduler::run(Where where, UniqueTask task)
{
    switch (where) {
    case Where::Immediately: task(); break;
    case Where::Worker: runInWorker(std::move(task)); break;
    case Where::Main: runInMain(std::move(task)); break;
    }
}

void Scheduler::queueMain(UniqueTask task)
{
    {
        std::lock_guard lock(m_mainMutex);
        m_mainQueue.push_back(std::move(task));
    }
    m_mainChanged.notify_all();
}

bool Scheduler::dispatchOne()
{
    UniqueTask task;
    {
        std::lock_guard lock(m_mainMutex);
        if (m_mainQueue.empty())
            return false;
        task = std::move(m_mainQueue.front());
        m_mainQueue.pop_front();
    }
    // The lock is already released here, so the task may queue more work without deadlocking on
    // m_mainMutex. The task has also left the queue, so it is not run again if it throws.
    Marker marker(currentMainScheduler, this);
    task();
    return true;
}

void Scheduler::dispatchAll()
{
    while (dispatchOne()) {
    }
}

void Scheduler::dispatchUntil(const std::function<bool()> &ready)
{
    for (;;) {
        // The count is read before ready() is tested, so a wake between the test and the wait is
        // not lost. If seen is 4 and wake() makes it 5 meanwhile, the wait predicate is already
        // true and the loop tests ready() again.
        unsigned seen;
        {
            std::lock_guard lock(m_mainMutex);
            seen = m_wakeCount;
        }
        if (ready())
            return;
        if (dispatchOne())
            continue;
        std::unique_lock lock(m_mainMutex);
        m_mainChanged.wait(lock, [&] { return !m_mainQueue.empty() || m_wakeCount != seen; });
    }
}

void Scheduler::wake()
{
    {
        std::lock_guard lock(m_mainMutex);
        ++m_wakeCount;
    }
    m_mainChanged.notify_all();
}

bool Scheduler::isWorkerThread() const { return currentWorkerScheduler == this; }
bool Scheduler::isMainThreadDispatch() const { return currentMainScheduler == this; }

} // namespace detail

AsyncSystem::AsyncSystem(std::shared_ptr<ITaskProcessor> taskProcessor)
    : m_scheduler(std::make_shared<vesk::map::tiles::detail::Scheduler>(std::move(taskProcessor)))
{}

void AsyncSystem::dispatchMainThreadTasks() { m_scheduler->dispatchAll(); }

bool AsyncSystem::dispatchOneMainThreadTask() { return m_scheduler->dispatchOne(); }

template <class Fut>
Future<void> AsyncSystem::allVoid(std::vector<Fut> &&futures) const
{
    auto target = std::make_shared<vesk::map::tiles::detail::State<void>>();
    if (futures.empty()) {
        target->resolve(vesk::map::tiles::detail::Unit{});
        return Future<void>(m_scheduler, target);
    }
    // Futures may complete on different threads, hence the atomic. fetch_sub returns the old
    // value, so three successes see 3, 2 and 1, and the one seeing 1 resolves the target. A
    // failure does not count down, so the target cannot be resolved after one.
    auto remaining = std::make_shared<std::atomic<size_t>>(futures.size());
    for (auto &future : futures) {
        auto state = vesk::map::tiles::detail::stateOf(future);
        state->onComplete([state, target, remaining] {
            if (state->error())
                target->reject(state->error());
            else if (remaining->fetch_sub(1) == 1)
                target->resolve(vesk::map::tiles::detail::Unit{});
        });
    }
    return Future<void>(m_scheduler, target);
}

Future<void> AsyncSystem::all(std::vector<Future<void>> &&futures) const { return allVoid(std::move(futures)); }
Future<void> AsyncSystem::all(std::vector<SharedFuture<void>> &&futures) const { return allVoid(std::move(futures)); }

} // namespace vesk::map::tiles
