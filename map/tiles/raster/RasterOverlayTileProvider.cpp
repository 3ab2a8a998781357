#include "map/tiles/raster/RasterOverlayTileProvider.h"

namespace vesk::map::tiles {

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
    return std::make_shared<RasterOverlayTile>(shared_from_this(), targetScreenPixels, rectangle);
}

bool RasterOverlayTileProvider::loadTile(const std::shared_ptr<RasterOverlayTile> &tile)
{
    if (!tile || tile->m_state != RasterOverlayTile::LoadState::Unloaded)
        return false;
    if (m_tilesLoading.load() >= std::max(1, m_owner->getOptions().maximumSimultaneousTileLoads))
        return false;
    tile->m_state = RasterOverlayTile::LoadState::Loading;
    ++m_tilesLoading;

    struct Prepared {
        LoadedRasterOverlayImage loaded;
        void *loadThreadResources = nullptr;
    };
    auto preparer = m_parameters.pPrepareRendererResources;
    const std::any rendererOptions = m_owner->getOptions().rendererOptions;
    auto self = shared_from_this();
    std::shared_ptr<RasterOverlayTile> keep = tile;
    Future<LoadedRasterOverlayImage> image = [&] {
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
            t.m_loadThreadResources = prepared.loadThreadResources;
            t.m_state = RasterOverlayTile::LoadState::Loaded;
            if (const auto &preparer = self->m_parameters.pPrepareRendererResources) {
                t.m_mainThreadResources = preparer->prepareRasterInMainThread(t, t.m_loadThreadResources);
                t.m_loadThreadResources = nullptr;
            }
            t.m_state = RasterOverlayTile::LoadState::Done;
        })
        .catchInMainThread([self, keep](std::exception &&error) {
            --self->m_tilesLoading;
            keep->m_state = RasterOverlayTile::LoadState::Failed;
            if (const auto &callback = self->m_owner->getOptions().loadErrorCallback)
                callback({self->m_owner.get(), RasterOverlayLoadType::Tile, nullptr, error.what()});
        });
    return true;
}

} // namespace vesk::map::tiles
