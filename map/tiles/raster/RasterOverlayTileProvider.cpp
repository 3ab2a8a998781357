/*
 * Creates overlay tiles and takes each one from request to drawable image. A load must pass a
 * count limit and a byte budget, then gets its image through the virtual loadTileImage, is
 * prepared on a worker and is finished on the main thread. Both counters go up before the work
 * starts and come down in the main-thread continuations, which also set the tile's final state.
 */
#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::map::tiles {

// Both bounds apply: 4096 by 1024 meets the pixel total exactly, while 4096 by 2048 exceeds it
// although each side is allowed.
ImageDecodeLimits overlaySourceTileLimits()
{
    ImageDecodeLimits limits;
    limits.maximumWidth = 4096;
    limits.maximumHeight = 4096;
    limits.maximumPixels = int64_t(2048) * 2048;
    return limits;
}

namespace {

// Estimates the RGBA size from the target alone, before any image exists. With an error of 2, a
// 512 by 512 target gives 256 by 256 texels, or 262,144 bytes. Each side is clamped before the
// integer conversion, and a NaN or infinite side counts as the full limit.
int64_t askedBytes(const glm::dvec2 &target, const RasterOverlayOptions &options)
{
    const double sse = std::max(options.maximumScreenSpaceError, 1e-6);
    const double limit = double(std::max(1, options.maximumTextureSize));
    const auto side = [&](double pixels) {
        const double texels = std::ceil(pixels / sse);
        return std::isfinite(texels) ? std::clamp(texels, 1.0, limit) : limit;
    };
    return int64_t(side(target.x)) * int64_t(side(target.y)) * 4;
}

} // namespace

int64_t RasterOverlayTileProvider::imageBytesFor(const RasterOverlayTile &tile) const
{
    return askedBytes(tile.getTargetScreenPixels(), m_owner->getOptions());
}

RasterOverlayTileProvider::RasterOverlayTileProvider(std::shared_ptr<const RasterOverlay> owner,
                                                     const CreateRasterOverlayTileProviderParameters &parameters,
                                                     const Projection &projection, const Rectangle &coverageRectangle)
    : m_owner(std::move(owner)), m_parameters(parameters), m_projection(projection), m_coverageRectangle(coverageRectangle)
{}

std::shared_ptr<RasterOverlayTile> RasterOverlayTileProvider::getTile(const Rectangle &rectangle,
                                                                      const glm::dvec2 &targetScreenPixels)
{
    if (!rectangle.computeIntersection(m_coverageRectangle))
        return nullptr;
    // The tile starts with the whole asked rectangle, even where it reaches past the coverage.
    // Nothing is cached here, so equal requests give separate tiles.
    return std::make_shared<RasterOverlayTile>(shared_from_this(), targetScreenPixels, rectangle);
}

bool RasterOverlayTileProvider::loadTile(const std::shared_ptr<RasterOverlayTile> &tile)
{
    // A Failed tile is refused as well, so calling again does not retry it.
    if (!tile || tile->m_state != RasterOverlayTile::LoadState::Unloaded)
        return false;
    // A configured limit of zero or less still lets one tile load at a time.
    if (m_tilesLoading.load() >= std::max(1, m_owner->getOptions().maximumSimultaneousTileLoads))
        return false;
    const int64_t asked = imageBytesFor(*tile);
    // Two tiles asked at 16 MiB fill the 32 MiB budget and a third waits. The count test lets a
    // tile larger than the whole budget start alone; otherwise it would wait forever.
    if (m_tilesLoading.load() > 0 && m_bytesLoading.load() + asked > kImageBytesInFlight)
        return false;
    tile->m_state = RasterOverlayTile::LoadState::Loading;
    // Remembered so that the continuation subtracts exactly what was added here.
    tile->m_bytesAsked = asked;
    ++m_tilesLoading;
    m_bytesLoading += asked;

    struct Prepared {
        LoadedRasterOverlayImage loaded;
        void *loadThreadResources = nullptr;
    };
    auto preparer = m_parameters.pPrepareRendererResources;
    const std::any rendererOptions = m_owner->getOptions().rendererOptions;
    auto self = shared_from_this();
    std::shared_ptr<RasterOverlayTile> keep = tile;
    Future<LoadedRasterOverlayImage> image = [&] {
        // An exception thrown before a future exists becomes a rejected future, so it reaches the
        // same handler that lowers the counters and marks the tile Failed.
        try {
            return loadTileImage(*tile);
        } catch (...) {
            return getAsyncSystem().createRejectedFuture<LoadedRasterOverlayImage>(std::current_exception());
        }
    }();
    std::move(image)
        .thenInWorkerThread([preparer, rendererOptions](LoadedRasterOverlayImage &&loaded) {
            Prepared prepared{std::move(loaded)};
            if (preparer && prepared.loaded.image)
                prepared.loadThreadResources = preparer->prepareRasterInLoadThread(*prepared.loaded.image, rendererOptions);
            return prepared;
        })
        .thenInMainThread([self, keep](Prepared &&prepared) {
            --self->m_tilesLoading;
            self->m_bytesLoading -= std::exchange(keep->m_bytesAsked, 0);
            RasterOverlayTile &t = *keep;
            t.m_credits = std::move(prepared.loaded.credits);
            t.m_moreDetailAvailable = prepared.loaded.moreDetailAvailable;
            if (!prepared.loaded.image) {
                t.m_state = RasterOverlayTile::LoadState::Failed;
                if (const auto &callback = self->m_owner->getOptions().loadErrorCallback;
                    callback && !prepared.loaded.errors.empty())
                    callback({self->m_owner.get(), RasterOverlayLoadType::Tile, nullptr, prepared.loaded.errors.front()});
                return;
            }
            t.m_rectangle = prepared.loaded.rectangle;
            t.m_image = std::move(*prepared.loaded.image);
            // Computed before the pixels are released below, and in 64 bits so that the product
            // cannot overflow 32.
            t.m_imageBytes = int64_t(t.m_image.width) * int64_t(t.m_image.height) * int64_t(t.m_image.channels) *
                             int64_t(t.m_image.bytesPerChannel);
            t.m_loadThreadResources = prepared.loadThreadResources;
            t.m_state = RasterOverlayTile::LoadState::Loaded;
            if (const auto &preparer = self->m_parameters.pPrepareRendererResources) {
                // The load-thread pointer stays on the tile until this call returns, then is
                // cleared so that the destructor does not hand it to freeRaster again.
                t.m_mainThreadResources = preparer->prepareRasterInMainThread(t, t.m_loadThreadResources);
                t.m_loadThreadResources = nullptr;
            }
            // The renderer holds the pixels now: a second copy is not kept.
            if (t.m_mainThreadResources)
                std::vector<std::byte>().swap(t.m_image.pixelData);
            t.m_state = RasterOverlayTile::LoadState::Done;
        })
        .catchInMainThread([self, keep](std::exception &&error) {
            --self->m_tilesLoading;
            self->m_bytesLoading -= std::exchange(keep->m_bytesAsked, 0);
            keep->m_state = RasterOverlayTile::LoadState::Failed;
            if (const auto &callback = self->m_owner->getOptions().loadErrorCallback)
                callback({self->m_owner.get(), RasterOverlayLoadType::Tile, nullptr, error.what()});
        });
    return true;
}

} // namespace vesk::map::tiles
