/*
 * Finds the overlay factories; the fallback table is static because callers receive a reference to
 * it.
 */
#include "map/engine/facade/ImageryFactories.h"

#include "map/engine/io/AssetContext.h"

namespace vesk::map::engine {

const ImageryFactories &imageryFactoriesOf(const EngineServices &services)
{
    static const ImageryFactories none;
    return services.imagery ? *services.imagery : none;
}

} // namespace vesk::map::engine
