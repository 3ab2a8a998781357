/*
 * Ties renderer resources to the lifetime of an overlay tile: the provider fills the tile in while
 * loading, and the destructor hands back whatever is still held.
 */
#include "map/tiles/raster/RasterOverlayTile.h"

#include "map/tiles/raster/RasterOverlayTileProvider.h"

namespace vesk::map::tiles {

RasterOverlayTile::RasterOverlayTile(std::shared_ptr<RasterOverlayTileProvider> provider, const glm::dvec2 &targetScreenPixels,
                                     const Rectangle &rectangle)
    : m_provider(std::move(provider)), m_targetScreenPixels(targetScreenPixels), m_rectangle(rectangle)
{}

RasterOverlayTile::~RasterOverlayTile()
{
    // Either pointer may be set without the other, so both are passed on.
    if (m_loadThreadResources || m_mainThreadResources) {
        if (const auto &preparer = m_provider->getPrepareRendererResources())
            preparer->freeRaster(*this, m_loadThreadResources, m_mainThreadResources);
    }
}

} // namespace vesk::map::tiles
