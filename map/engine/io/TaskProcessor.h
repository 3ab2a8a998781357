#pragma once

#include "map/tiles/async/ITaskProcessor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::map::engine {

// A fixed pool of threads taking tasks from one first-in, first-out queue.
// After `stop` every queued task has run and new tasks run at once on the
// thread that submits them.
class TaskProcessor final : public vesk::map::tiles::ITaskProcessor {
public:
    explicit TaskProcessor(int threadCount);
    ~TaskProcessor() override;
    TaskProcessor(const TaskProcessor &) = delete;
    TaskProcessor &operator=(const TaskProcessor &) = delete;

    void startTask(std::function<void()> task) override;

    // Finishes the queued tasks and joins the threads. Harmless twice. When
    // it runs on one of the pool's own threads (the last owner of the pool
    // let go of it inside a task), that thread is not joined but finishes
    // the queue and ends by itself.
    void stop();

    size_t threadCount() const;

private:
    // What the threads share with the pool; it outlives the pool object
    // while a thread still runs.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wakeUp;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void workerLoop(const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> m_queue;
    mutable std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

// Tasks executing at this moment on every TaskProcessor of the process.
int activeTaskCount();

// Threads of the engine's worker pool for a machine reporting
// `hardwareThreads` (0 when unknown): clamp(3 × max(2, n), 12, 32).
int workerThreadCount(unsigned hardwareThreads);

} // namespace vesk::map::engine
