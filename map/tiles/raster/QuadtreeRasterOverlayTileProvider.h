#pragma once

#include "map/tiles/geo/QuadtreeTileID.h"
#include "map/tiles/geo/QuadtreeTilingScheme.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <list>
#include <map>
#include <mutex>

namespace vesk::map::tiles {

// A provider over a quadtree of equally sized source images. For each
// overlay tile it picks the level whose texels come closest to the tile's
// target screen pixels (divided by the overlay's maximum screen-space
// error) without falling short, held within the provider's levels and
// lowered while the image would exceed the maximum texture size; it
// fetches the source tiles of that level that cover the overlay tile,
// crops and composites them into one image of the overlay tile's
// rectangle (cut to the coverage), brought down to the texels the tile
// covers on screen where the level has more, and keeps decoded source
// tiles in a cache bounded by the overlay's sub-tile cache bytes. Source
// tiles without an image are left transparent; when none has an image the
// overlay tile fails.
//
// An overlay tile magnified past the deepest level (the screen wants more
// texels than it has) that lies within one source tile is not made as an
// image of its own: every such rectangle gets the one tile of that source
// tile's image, and each drawn tile reads its part of it through its
// texture coordinates. An image is never larger than the screen area it
// covers at one texel per pixel, or than its source tile.
class QuadtreeRasterOverlayTileProvider : public RasterOverlayTileProvider {
public:
    QuadtreeRasterOverlayTileProvider(std::shared_ptr<const RasterOverlay> owner,
                                      const CreateRasterOverlayTileProviderParameters &parameters, const Projection &projection,
                                      const QuadtreeTilingScheme &tilingScheme, const Rectangle &coverageRectangle,
                                      uint32_t minimumLevel, uint32_t maximumLevel, uint32_t imageWidth, uint32_t imageHeight);

    uint32_t getMinimumLevel() const { return m_minimumLevel; }
    uint32_t getMaximumLevel() const { return m_maximumLevel; }
    uint32_t getWidth() const { return m_imageWidth; }
    uint32_t getHeight() const { return m_imageHeight; }
    const QuadtreeTilingScheme &getTilingScheme() const { return m_tilingScheme; }

    // The source level for a rectangle shown at `targetScreenPixels`.
    uint32_t computeLevel(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels) const;
    // The source tile whose image stands for a rectangle magnified past
    // the deepest level; empty when the rectangle is not magnified or
    // spans more than one source tile.
    std::optional<QuadtreeTileID> magnifiedSource(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels) const;
    std::shared_ptr<RasterOverlayTile> getTile(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels) override;
    // The source tiles a tile is made from and its image.
    int64_t imageBytesFor(const RasterOverlayTile &tile) const override;
    // Bytes of decoded source tiles in the cache, and how many tiles.
    int64_t getCachedBytes() const;
    size_t getCachedTileCount() const;

protected:
    // The image of one source tile (y counted from the south). Main
    // thread; the work runs on workers.
    virtual Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tileID) = 0;

    Future<LoadedRasterOverlayImage> loadTileImage(const RasterOverlayTile &tile) final;

private:
    SharedFuture<LoadedRasterOverlayImage> getQuadtreeTile(const QuadtreeTileID &id);
    void trimCache();

    QuadtreeTilingScheme m_tilingScheme;
    uint32_t m_minimumLevel;
    uint32_t m_maximumLevel;
    uint32_t m_imageWidth;
    uint32_t m_imageHeight;

    struct CacheEntry {
        std::optional<SharedFuture<LoadedRasterOverlayImage>> future;
        int64_t bytes = 0;
        bool complete = false;
        std::list<QuadtreeTileID>::iterator use;
    };
    mutable std::mutex m_cacheMutex;
    std::map<QuadtreeTileID, CacheEntry> m_cache;
    std::list<QuadtreeTileID> m_uses; // most recent first
    int64_t m_cachedBytes = 0;
    // The tiles handed out for magnified rectangles, by source tile (main
    // thread); an entry whose tile is gone is dropped at the next sweep.
    std::map<QuadtreeTileID, std::weak_ptr<RasterOverlayTile>> m_magnified;
    size_t m_magnifiedSweep = 64;
};

} // namespace vesk::map::tiles
