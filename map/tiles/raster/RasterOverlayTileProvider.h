#pragma once

#include "map/tiles/geo/Projections.h"
#include "map/tiles/image/ImageDecoder.h"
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

// The most one source tile of an overlay (an archive's, a server's) may
// decode to: 4,096 pixels a side and 4,194,304 pixels (16 MiB as RGBA) in
// all. A tile that claims more is refused by its header, before any pixel
// memory is taken, and fails alone with the decoder's sentence.
ImageDecodeLimits overlaySourceTileLimits();

// Makes the images of one overlay in one tileset. `getTile` and `loadTile`
// run on the main thread; image work runs on workers. A provider keeps its
// overlay alive; tiles keep their provider alive.
//
// Tiles in flight (asked for, not yet handed to the renderer) are at most
// the overlay's maximumSimultaneousTileLoads, and the decoded images they
// hold at most kImageBytesInFlight by imageBytesFor (by default the tile's
// target screen pixels over the screen-space error, within the maximum
// texture size, as RGBA); a tile larger than that alone goes when none is
// in flight. The rest wait for a later frame.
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

    static constexpr int64_t kImageBytesInFlight = int64_t(32) << 20;

    // A tile for the rectangle (in this provider's projection), shown at
    // `targetScreenPixels`; null when the rectangle misses the coverage. A
    // new one not yet loaded here; a provider may hand out one tile for
    // several rectangles that one image covers (its rectangle then holds
    // theirs, and each drawn tile reads its part through its texture
    // coordinates).
    virtual std::shared_ptr<RasterOverlayTile> getTile(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels);
    // Starts loading an Unloaded tile; false (and the tile stays Unloaded)
    // while the overlay's simultaneous-load limit is reached.
    bool loadTile(const std::shared_ptr<RasterOverlayTile> &tile);
    // Tile images being made, and the bytes they were asked at.
    int32_t getNumberOfTilesLoading() const { return m_tilesLoading.load(); }
    int64_t getImageBytesLoading() const { return m_bytesLoading.load(); }

    // The bytes of the decoded images making `tile` holds while in flight.
    virtual int64_t imageBytesFor(const RasterOverlayTile &tile) const;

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
    std::atomic<int64_t> m_bytesLoading{0};
};

} // namespace vesk::map::tiles
