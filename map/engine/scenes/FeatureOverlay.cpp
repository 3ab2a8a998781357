/*
 * Paints map features into raster images that are draped over other tiles. makeFeatureOverlay
 * builds one scene from the layers, the overlay hands it to the tile provider it creates, and the
 * provider paints a piece of it for each requested tile in a worker thread. The scene is shared as
 * const throughout, so that concurrent paint jobs read the same data without copying it.
 */
#include "map/engine/scenes/FeatureOverlay.h"

#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <cmath>

namespace vesk::map::engine {
namespace {

using namespace vesk::map::tiles;

constexpr double kFeatureScreenSpaceError = 1.0;

class FeatureProvider final : public RasterOverlayTileProvider {
public:
    FeatureProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                    std::shared_ptr<const FeatureScene> scene)
        : RasterOverlayTileProvider(std::move(owner), parameters, GeographicProjection(Ellipsoid::WGS84),
                                    GeographicProjection(Ellipsoid::WGS84).project(GlobeRectangle::MAXIMUM)),
          m_scene(std::move(scene))
    {}

protected:
    Future<LoadedRasterOverlayImage> loadTileImage(const RasterOverlayTile &tile) override
    {
        const double sse = getOwner().getOptions().maximumScreenSpaceError;
        const int32_t limit = getOwner().getOptions().maximumTextureSize;
        const glm::dvec2 target = tile.getTargetScreenPixels();
        // A larger permitted screen error asks for fewer pixels: a target of 1024 at an error of 2
        // passes 512 to featureTileSide. The texture limit is applied last, so it caps whatever
        // side that returns.
        const int32_t width = std::min(featureTileSide(target.x / sse), limit);
        const int32_t height = std::min(featureTileSide(target.y / sse), limit);
        const Rectangle rectangle = tile.getRectangle();
        const GlobeRectangle geographic = GeographicProjection(Ellipsoid::WGS84).unproject(rectangle);
        // Everything read from the tile and the options is worked out before this point and
        // captured by value. Holding the scene rather than the provider lets a job finish even if
        // the provider is released meanwhile.
        return getAsyncSystem().runInWorkerThread([scene = m_scene, rectangle, geographic, width, height] {
            PaintedTile painted = paintFeatureTile(*scene, geographic, width, height);
            LoadedRasterOverlayImage result;
            result.image = std::move(painted.image);
            // The image is reported in projected coordinates, while the painting used the
            // geographic rectangle; both describe the same area.
            result.rectangle = rectangle;
            result.moreDetailAvailable = painted.moreDetail;
            return result;
        });
    }

private:
    std::shared_ptr<const FeatureScene> m_scene;
};

class FeatureRasterOverlay final : public RasterOverlay {
public:
    FeatureRasterOverlay(RasterOverlayOptions options, std::shared_ptr<const FeatureScene> scene)
        : RasterOverlay("features", std::move(options)), m_scene(std::move(scene))
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // shared_from_this needs the overlay to be owned by a shared_ptr already, which
        // makeFeatureOverlay ensures with make_shared.
        auto provider = std::make_shared<FeatureProvider>(shared_from_this(), parameters, m_scene);
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(std::move(provider))));
    }

private:
    std::shared_ptr<const FeatureScene> m_scene;
};

} // namespace

std::shared_ptr<RasterOverlay> makeFeatureOverlay(const std::vector<FeatureLayerPaint> &layers)
{
    auto scene = buildFeatureScene(layers);
    // Without a scene there is no overlay, so callers must be ready for null.
    if (!scene)
        return nullptr;
    RasterOverlayOptions options;
    options.maximumSimultaneousTileLoads = 20;
    options.subTileCacheBytes = 16 * 1024 * 1024;
    options.maximumTextureSize = 2048;
    options.maximumScreenSpaceError = kFeatureScreenSpaceError;
    // Features are drawn sharp or not yet: a tile's image may borrow its
    // parent's while it is painted, never one from further up.
    options.maximumStandInLevels = 1;
    options.ellipsoid = Ellipsoid::WGS84;
    return std::make_shared<FeatureRasterOverlay>(std::move(options), std::move(scene));
}

} // namespace vesk::map::engine
