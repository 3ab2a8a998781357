/*
 * Runs submitted tasks on a fixed set of threads that share one queue. startTask appends under the
 * queue's mutex and wakes one worker, or runs the task on the caller's thread once stopping is
 * set. stop sets that flag, wakes all workers and waits until they have emptied the queue.
 */
#include "map/engine/io/TaskProcessor.h"

#include <algorithm>
#include <atomic>

namespace vesk::map::engine {
namespace {

std::atomic<int> activeTasks{0};

void runCounted(std::function<void()> &task)
{
    ++activeTasks;
    try {
        task();
    } catch (...) {
        // The task's own future reports its failure.
    }
    --activeTasks;
}

} // namespace

TaskProcessor::TaskProcessor(int threadCount) : m_queue(std::make_shared<Queue>())
{
    m_threads.reserve(size_t(std::max(threadCount, 0)));
    try {
        for (int i = 0; i < threadCount; ++i)
            m_threads.emplace_back([queue = m_queue] { workerLoop(queue); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined here.
        stop();
        throw;
    }
}

TaskProcessor::~TaskProcessor() { stop(); }

void TaskProcessor::startTask(std::function<void()> task)
{
    std::unique_lock lock(m_queue->mutex);
    if (m_queue->stopping) {
        // Unlocked first, because the task may itself call startTask, which takes this mutex.
        lock.unlock();
        runCounted(task);
        return;
    }
    m_queue->tasks.push_back(std::move(task));
    m_queue->wakeUp.notify_one();
}

void TaskProcessor::stop()
{
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->stopping)
            return;
        m_queue->stopping = true;
    }
    m_queue->wakeUp.notify_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (auto &thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

size_t TaskProcessor::threadCount() const
{
    std::lock_guard lock(m_threadsMutex);
    return m_threads.size();
}

void TaskProcessor::workerLoop(const std::shared_ptr<Queue> &queue)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue->mutex);
            queue->wakeUp.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            if (queue->tasks.empty())
                return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        runCounted(task);
        task = nullptr;
    }
}

int activeTaskCount() { return activeTasks.load(); }

int workerThreadCount(unsigned hardwareThreads)
{
    // 8 hardware threads give 24; an unknown count of 0 becomes 2, then 6, and is raised to 12.
    // The cap of 1000 keeps the conversion to int in range.
    return std::clamp(3 * std::max(2, int(std::min(hardwareThreads, 1000u))), 12, 32);
}

} // namespace vesk::map::engine
