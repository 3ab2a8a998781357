#pragma once

// The engine's services of a test program, built once per program and
// handed to every engine a test makes, as the program's start builds its
// one record and hands it to the window. They share the process's context
// (its pools, accessor chain and tile cache).

#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/io/AssetContext.h"

#include <memory>
#include <utility>

namespace vesk::map::overlays {
vesk::map::engine::ImageryFactories makeImageryFactories();
}

namespace vesk::test {

// Without imagery factories: layers needing one are refused.
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServices()
{
    static const auto services = vesk::map::engine::programEngineServices(nullptr);
    return services;
}

// A record of its own carrying `factories` (over the same context).
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServices(vesk::map::engine::ImageryFactories factories)
{
    return vesk::map::engine::programEngineServices(std::make_shared<const vesk::map::engine::ImageryFactories>(std::move(factories)));
}

// With the overlays' factories, as the program has them (the test must
// link the overlays library).
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServicesWithOverlays()
{
    static const auto services = engineServices(vesk::map::overlays::makeImageryFactories());
    return services;
}

} // namespace vesk::test
