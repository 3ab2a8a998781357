#pragma once

#include <functional>

namespace vesk::map::tiles {

// Runs background work for an AsyncSystem. An implementation may run the
// task on any thread, including the calling one (a stopped pool does that).
class ITaskProcessor {
public:
    virtual ~ITaskProcessor() = default;
    virtual void startTask(std::function<void()> task) = 0;
};

} // namespace vesk::map::tiles
