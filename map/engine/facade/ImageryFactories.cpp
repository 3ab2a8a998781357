#include "map/engine/facade/ImageryFactories.h"

#include <mutex>

namespace vesk::map::engine {
namespace {
std::mutex &tableMutex()
{
    static std::mutex mutex;
    return mutex;
}
ImageryFactories &table()
{
    static ImageryFactories factories;
    return factories;
}
} // namespace

void setImageryFactories(ImageryFactories factories)
{
    std::lock_guard lock(tableMutex());
    table() = std::move(factories);
}

ImageryFactories imageryFactories()
{
    std::lock_guard lock(tableMutex());
    return table();
}

} // namespace vesk::map::engine
