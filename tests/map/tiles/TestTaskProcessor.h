/*
 * Tasks go into one locked queue, and each pool thread takes the front one and runs it with the
 * mutex released, so a task may submit more work. A stop lets the threads empty the queue before
 * they leave. Queue, flags and counters sit in a block that every thread co-owns, so a detached
 * thread still has them once the processor is gone.
 */
#pragma once

#include "map/tiles/async/ITaskProcessor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vesk::tiles::test {

// A small pool for the tests and benchmarks: records which threads are its
// own, and after `stop` runs new tasks on the submitting thread. It may be
// destroyed on one of its own threads (the last owner may be a task).
class TestTaskProcessor final : public vesk::map::tiles::ITaskProcessor {
public:
    explicit TestTaskProcessor(int threads) : m_shared(std::make_shared<Shared>())
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([shared = m_shared] { loop(*shared); });
        // The threads already run and share this state, so ids is filled under the lock.
        std::lock_guard lock(m_shared->mutex);
        for (auto &t : m_threads)
            m_shared->ids.insert(t.get_id());
    }
    ~TestTaskProcessor() override { stop(); }

    void startTask(std::function<void()> task) override
    {
        std::unique_lock lock(m_shared->mutex);
        ++m_shared->started;
        if (m_shared->stopping) {
            // Released first: the task may submit another task, which would lock the same
            // non-recursive mutex again.
            lock.unlock();
            task();
            return;
        }
        m_shared->queue.push_back(std::move(task));
        m_shared->wake.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->stopping)
                return;
            m_shared->stopping = true;
        }
        m_shared->wake.notify_all();
        // A thread cannot join itself, so a stop that runs inside a pool task detaches that thread
        // and joins the others.
        for (auto &t : m_threads) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else if (t.joinable())
                t.join();
        }
    }

    bool isPoolThread(std::thread::id id) const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->ids.count(id) != 0;
    }
    int tasksStarted() const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->started;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        std::set<std::thread::id> ids;
        bool stopping = false;
        int started = 0;
    };

    static void loop(Shared &shared)
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(shared.mutex);
                shared.wake.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
                // An empty queue here means stopping; tasks queued before the stop still run
                // first.
                if (shared.queue.empty())
                    return;
                task = std::move(shared.queue.front());
                shared.queue.pop_front();
            }
            task();
        }
    }

    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
};

} // namespace vesk::tiles::test
