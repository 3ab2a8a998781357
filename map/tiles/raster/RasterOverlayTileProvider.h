#pragma once

#include "map/tiles/geo/Projections.h"
#include "map/tiles/raster/RasterOverlay.h"
#include "map/tiles/raster/RasterOverlayTile.h"

#include <atomic>
#include <optional>

namespace vesk::map::tiles {

// What a provider answers for one overlay tile. A result without an image
// is a failed tile.
struct LoadedRasterOverlayImage {
    std::optional<ImageAsset> image;
    Rectangle rectangle;
    std::vector<Credit> credits;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool moreDetailAvailable = false;
};

// Makes the images of one overlay in one tileset. `getTile` and `loadTile`
// run on the main thread; image work runs on workers. A provider keeps its
// overlay alive; tiles keep their provider alive.
class RasterOverlayTileProvider : public std::enable_shared_from_this<RasterOverlayTileProvider> {
public:
    RasterOverlayTileProvider(std::shared_ptr<const RasterOverlay> owner,
                              const CreateRasterOverlayTileProviderParameters &parameters, const Projection &projection,
                              const Rectangle &coverageRectangle);
    virtual ~RasterOverlayTileProvider() = default;
    RasterOverlayTileProvider(const RasterOverlayTileProvider &) = delete;
    RasterOverlayTileProvider &operator=(const RasterOverlayTileProvider &) = delete;

    const RasterOverlay &getOwner() const { return *m_owner; }
    const AsyncSystem &getAsyncSystem() const { return m_parameters.asyncSystem; }
    const std::shared_ptr<IAssetAccessor> &getAssetAccessor() const { return m_parameters.pAssetAccessor; }
    const std::shared_ptr<CreditSystem> &getCreditSystem() const { return m_parameters.pCreditSystem; }
    const std::shared_ptr<IPrepareRasterOverlayRendererResources> &getPrepareRendererResources() const
    {
        return m_parameters.pPrepareRendererResources;
    }
    const Projection &getProjection() const { return m_projection; }
    const Rectangle &getCoverageRectangle() const { return m_coverageRectangle; }
    // The credit of the whole source, shown while any of its tiles is drawn.
    const std::optional<Credit> &getCredit() const { return m_credit; }
    void setCredit(std::optional<Credit> credit) { m_credit = credit; }

    // A new, not yet loaded tile for the rectangle (in this provider's
    // projection); null when the rectangle misses the coverage.
    std::shared_ptr<RasterOverlayTile> getTile(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels);
    // Starts loading an Unloaded tile; false (and the tile stays Unloaded)
    // while the overlay's simultaneous-load limit is reached.
    bool loadTile(const std::shared_ptr<RasterOverlayTile> &tile);
    // Tile images being made.
    int32_t getNumberOfTilesLoading() const { return m_tilesLoading.load(); }

protected:
    // The image of one overlay tile (its rectangle and target size). Called
    // on the main thread; the work runs on workers.
    virtual Future<LoadedRasterOverlayImage> loadTileImage(const RasterOverlayTile &tile) = 0;

private:
    std::shared_ptr<const RasterOverlay> m_owner;
    CreateRasterOverlayTileProviderParameters m_parameters;
    Projection m_projection;
    Rectangle m_coverageRectangle;
    std::optional<Credit> m_credit;
    std::atomic<int32_t> m_tilesLoading{0};
};

} // namespace vesk::map::tiles
