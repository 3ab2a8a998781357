#pragma once

// The engine's services of a test program, built once per program and
// handed to every engine a test makes, as the program's start builds its
// one record and hands it to the window. They share one context (its
// pools, accessor chain, local-source policy and tile cache).

#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/io/AssetContext.h"

#include <memory>
#include <utility>

namespace vesk::map::overlays {
vesk::map::engine::ImageryFactories makeImageryFactories();
}

namespace vesk::test {

// The test program's context, built on the first call (its tile cache
// where engineCacheDir() says then) and kept until the program ends, as the
// program keeps its own: never destroyed, so no test's late continuation
// finds it gone.
inline const vesk::map::engine::AssetContext &assetContext()
{
    static const vesk::map::engine::AssetContext *const context = vesk::map::engine::makeAssetAccessor().release();
    return *context;
}

// Without imagery factories: layers needing one are refused.
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServices()
{
    static const auto services = std::make_shared<const vesk::map::engine::EngineServices>(assetContext());
    return services;
}

// A record of its own carrying `factories` (over the same context).
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServices(vesk::map::engine::ImageryFactories factories)
{
    auto services = std::make_shared<vesk::map::engine::EngineServices>(assetContext());
    services->imagery = std::make_shared<const vesk::map::engine::ImageryFactories>(std::move(factories));
    return services;
}

// With the overlays' factories, as the program has them (the test must
// link the overlays library).
inline std::shared_ptr<const vesk::map::engine::EngineServices> engineServicesWithOverlays()
{
    static const auto services = engineServices(vesk::map::overlays::makeImageryFactories());
    return services;
}

} // namespace vesk::test
