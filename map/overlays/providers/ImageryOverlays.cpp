/*
 * Makes raster imagery layers from tile archives, URL templates, WMS or ArcGIS map services and
 * single georeferenced images. A make function tidies its arguments and returns an overlay;
 * createTileProvider on that overlay then builds the provider that loads images tile by tile. The
 * three quadtree providers share a Web Mercator scheme whose rows count from the south, and xyzRow
 * flips them for sources that count from the north. The image provider works in geographic
 * coordinates instead and resamples its picture for the rectangle wanted. makeImageryFactories
 * gathers the make functions into the table the engine uses.
 */
#include "map/overlays/OverlayFactories.h"
#include "map/overlays/OverlayTileImages.h"

#include "base/Angles.h"
#include "base/UrlTemplate.h"
#include "base/UrlText.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "map/tiles/image/ImageDecoder.h"
#include "map/tiles/raster/UrlTemplateRasterOverlay.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::overlays {
namespace {

using namespace vesk::map::tiles;

// The latitude, in degrees, at which the square Web Mercator world ends.
constexpr double kMaxLatitude = 85.0511287798066;

// An error of 1.0 asks for one texel per target pixel, as the size computation in ImageProvider
// shows. Gated templates pass 4 simultaneous loads instead of 20.
RasterOverlayOptions overlayOptions(int32_t simultaneousLoads = 20)
{
    RasterOverlayOptions options;
    options.maximumScreenSpaceError = 1.0;
    options.maximumSimultaneousTileLoads = simultaneousLoads;
    return options;
}

// One root tile, so level n has 2^n rows and columns; xyzRow depends on that.
QuadtreeTilingScheme mercatorScheme() { return QuadtreeTilingScheme(mercatorSquare(), 1, 1); }

// Flips a row counted from the south into one counted from the north: at level 3, y 1 becomes 8 -
// 1 - 1 = 6. The level must stay below 32 for the shift to be defined.
uint32_t xyzRow(const QuadtreeTileID &tile) { return (1u << tile.level) - 1u - tile.y; }

// ---- archive ----

class ArchiveProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    // The zoom range is read through archive before the pointer is moved, because the base class
    // is initialised ahead of the members. Negative zooms become 0 first; cast directly, -1 would
    // turn into 4294967295.
    ArchiveProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                    const Rectangle &coverage, std::shared_ptr<vesk::map::engine::TileArchive> archive)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(), mercatorScheme(), coverage,
                                            uint32_t(std::max(0, archive->info.minZoom)),
                                            uint32_t(std::max(0, archive->info.maxZoom)), 256, 256),
          m_archive(std::move(archive))
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        const Rectangle rectangle = getTilingScheme().tileToRectangle(tile);
        const bool more = tile.level < getMaximumLevel();
        // Reading and decoding run on a worker thread, so the closure takes its values by copy and
        // shares ownership of the archive. It does not touch the provider, which may be gone by
        // then.
        return getAsyncSystem().runInWorkerThread([archive = m_archive, tile, rectangle, more] {
            LoadedRasterOverlayImage loaded = emptyResult(rectangle);
            const std::optional<std::vector<uint8_t>> bytes = archive->getTile(int32_t(tile.level), tile.x, xyzRow(tile));
            // A tile absent from the archive is no error: the empty result goes back without a
            // message.
            if (!bytes)
                return loaded;
            ImageReaderResult decoded = readImage(std::as_bytes(std::span(*bytes)), overlaySourceTileLimits());
            if (decoded.image) {
                loaded.image = std::move(decoded.image);
                loaded.moreDetailAvailable = more;
            } else {
                // The message names the row counted from the north, the number the archive was
                // asked for, not the quadtree's own row.
                loaded.errors.push_back(
                    "Tile " + std::to_string(tile.level) + "/" + std::to_string(tile.x) + "/" + std::to_string(xyzRow(tile)) +
                    " of the archive is not drawn: " + (decoded.errors.empty() ? "it is not an image." : decoded.errors.front()));
            }
            return loaded;
        });
    }

private:
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
};

class ArchiveOverlay final : public RasterOverlay {
public:
    ArchiveOverlay(std::string name, std::shared_ptr<vesk::map::engine::TileArchive> archive, RasterOverlayOptions options)
        : RasterOverlay(std::move(name), std::move(options)), m_archive(std::move(archive))
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        Rectangle coverage = mercatorSquare();
        const base::GeoBox &bounds = m_archive->info.bounds;
        // Without bounds that have an area, the whole Mercator square counts as covered. Latitudes
        // are cut to the Mercator limit, since the projection runs to infinity at the poles: a box
        // from -90 to 90 becomes about -85.05 to 85.05.
        if (bounds.hasArea()) {
            const GlobeRectangle box(
                bounds.west * base::kRadiansPerDegree, std::max(bounds.south, -kMaxLatitude) * base::kRadiansPerDegree,
                bounds.east * base::kRadiansPerDegree, std::min(bounds.north, kMaxLatitude) * base::kRadiansPerDegree);
            coverage = projectRectangleSimple(WebMercatorProjection(), box);
        }
        auto provider = std::make_shared<ArchiveProvider>(shared_from_this(), parameters, coverage, m_archive);
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
};

// ---- gated template ----

// The system's template dialect for one quadtree tile: "{-y}" is the row
// from the south, then "{z}", "{x}", "{y}" (from the north) and the box.
std::string templateAddress(const std::string &urlTemplate, const QuadtreeTileID &tile)
{
    // For level 2 and quadtree row 0, "{-y}" becomes 0 and "{y}" becomes 3.
    const std::string filled = vesk::map::overlays::replaceAll(urlTemplate, "{-y}", std::to_string(tile.y));
    return base::expandTileUrl(filled, int32_t(tile.level), tile.x, xyzRow(tile));
}

class GatedTemplateProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    // The quadtree starts at level 0 even when the source starts higher; the gate is applied tile
    // by tile in loadQuadtreeTileImage. A tile size below 1 is raised to 1 before the cast to
    // unsigned.
    GatedTemplateProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                          std::string urlTemplate, int32_t gateZoom, int32_t maxZoom, int32_t tileSize,
                          std::shared_ptr<SourceBreaker> breaker)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(), mercatorScheme(),
                                            mercatorSquare(), 0, uint32_t(maxZoom), uint32_t(std::max(1, tileSize)),
                                            uint32_t(std::max(1, tileSize))),
          m_template(std::move(urlTemplate)), m_gateZoom(gateZoom), m_breaker(std::move(breaker))
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        const Rectangle rectangle = getTilingScheme().tileToRectangle(tile);
        // The source is not asked for levels under the gate. Widening the level keeps the
        // comparison signed; against uint32_t a negative gate would turn into a huge number.
        if (int64_t(tile.level) < m_gateZoom)
            return getAsyncSystem().createResolvedFuture(transparentTile(rectangle, true));
        // Tested after the gate and before the request, so a blocked source gets no traffic and
        // blocked tiles are not counted as new failures.
        if (m_breaker->isBlocked())
            return getAsyncSystem().createResolvedFuture(transparentTile(rectangle, false));
        const bool more = tile.level < getMaximumLevel();
        auto breaker = m_breaker;
        // The callbacks hold the breaker and the rectangle by value and not the provider, so they
        // can finish after it is gone.
        return requestTileImage(getAsyncSystem(), getAssetAccessor(), templateAddress(m_template, tile), {}, rectangle, more, {})
            .thenImmediately([breaker, rectangle](LoadedRasterOverlayImage &&loaded) {
                // An answer without an image counts as a failure just as an exception does. The
                // transparent tile replaces the loaded result, so its error messages go no
                // further.
                if (!loaded.image) {
                    breaker->recordFailure();
                    return transparentTile(rectangle, false);
                }
                breaker->recordSuccess();
                return std::move(loaded);
            })
            .catchImmediately([breaker, rectangle](std::exception &&) {
                // Last in the chain, so it also covers an exception thrown by the step before it.
                breaker->recordFailure();
                return transparentTile(rectangle, false);
            });
    }

private:
    std::string m_template;
    int32_t m_gateZoom;
    std::shared_ptr<SourceBreaker> m_breaker;
};

class GatedTemplateOverlay final : public RasterOverlay {
public:
    GatedTemplateOverlay(std::string name, std::string urlTemplate, int32_t gateZoom, int32_t maxZoom, int32_t tileSize,
                         RasterOverlayOptions options, SourceBreaker::Clock clock)
        : RasterOverlay(std::move(name), std::move(options)), m_template(std::move(urlTemplate)), m_gateZoom(gateZoom),
          m_maxZoom(maxZoom), m_tileSize(tileSize), m_clock(std::move(clock))
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // The breaker belongs to the provider, not to the overlay, so a newly created provider
        // starts with no failures recorded. Without a clock the breaker's default constructor is
        // used.
        auto breaker = m_clock ? std::make_shared<SourceBreaker>(m_clock) : std::make_shared<SourceBreaker>();
        auto provider = std::make_shared<GatedTemplateProvider>(shared_from_this(), parameters, m_template, m_gateZoom, m_maxZoom,
                                                                m_tileSize, std::move(breaker));
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::string m_template;
    int32_t m_gateZoom;
    int32_t m_maxZoom;
    int32_t m_tileSize;
    SourceBreaker::Clock m_clock;
};

// ---- map service ----

class ServiceProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    // Uses the same quadtree as the gated templates, but the tile size is fixed at 256 by 256 and
    // no breaker watches the service.
    ServiceProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                    std::string url, std::string layers, std::string dynamicLayers, bool wms, int32_t gateZoom, int32_t maxZoom)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(), mercatorScheme(),
                                            mercatorSquare(), 0, uint32_t(maxZoom), 256, 256),
          m_url(std::move(url)), m_layers(std::move(layers)), m_dynamicLayers(std::move(dynamicLayers)), m_wms(wms),
          m_gateZoom(gateZoom)
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        const Rectangle rectangle = getTilingScheme().tileToRectangle(tile);
        if (int64_t(tile.level) < m_gateZoom)
            return getAsyncSystem().createResolvedFuture(transparentTile(rectangle, true));
        const bool more = tile.level < getMaximumLevel();
        // Services count rows from the north. makeServiceOverlay caps the zoom at 30, where the
        // largest column is 1073741823, so the casts to int32_t lose nothing.
        const int32_t column = int32_t(tile.x), row = int32_t(xyzRow(tile)), zoom = int32_t(tile.level);
        // For ArcGIS an empty layer text is passed as nullopt, that is, as not given, while WMS
        // gets the text as it stands.
        const std::string address =
            m_wms ? vesk::map::overlays::wmsGetMapUrl(m_url, m_layers, column, row, zoom)
                  : vesk::map::overlays::arcgisExportUrl(
                        m_url, column, row, zoom, m_layers.empty() ? std::nullopt : std::optional<std::string>(m_layers),
                        m_dynamicLayers.empty() ? std::nullopt : std::optional<std::string>(m_dynamicLayers));
        return requestTileImage(getAsyncSystem(), getAssetAccessor(), address, {}, rectangle, more, {})
            .thenImmediately([rectangle](LoadedRasterOverlayImage &&loaded) {
                // A reply without an image becomes a transparent tile, whereas an exception gives
                // emptyResult.
                return loaded.image ? std::move(loaded) : transparentTile(rectangle, false);
            })
            .catchImmediately([rectangle](std::exception &&) { return emptyResult(rectangle); });
    }

private:
    std::string m_url, m_layers, m_dynamicLayers;
    bool m_wms;
    int32_t m_gateZoom;
};

class ServiceOverlay final : public RasterOverlay {
public:
    ServiceOverlay(std::string name, std::string url, std::string layers, std::string dynamicLayers, bool wms, int32_t gateZoom,
                   int32_t maxZoom, RasterOverlayOptions options)
        : RasterOverlay(std::move(name), std::move(options)), m_url(std::move(url)), m_layers(std::move(layers)),
          m_dynamicLayers(std::move(dynamicLayers)), m_wms(wms), m_gateZoom(gateZoom), m_maxZoom(maxZoom)
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        auto provider = std::make_shared<ServiceProvider>(shared_from_this(), parameters, m_url, m_layers, m_dynamicLayers, m_wms,
                                                          m_gateZoom, m_maxZoom);
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::string m_url, m_layers, m_dynamicLayers;
    bool m_wms;
    int32_t m_gateZoom, m_maxZoom;
};

// ---- one image ----

// Halves away from zero.
uint8_t roundChannel(double value) { return uint8_t(std::clamp(std::round(value), 0.0, 255.0)); }

// Cuts the box out of the source by bilinear sampling, north at the top, four bytes per pixel. The
// centre of an output pixel is turned into degrees, then into source coordinates in which whole
// numbers are pixel centres. With a source 4 pixels wide from 0 to 4 degrees and an output of the
// same extent and width, column 1 lies at 1.5 degrees and sx is 4 * 1.5 / 4 - 0.5 = 1, which is
// source column 1.
ImageAsset resample(const vesk::map::engine::GeoImage &source, const GlobeRectangle &box, int32_t width, int32_t height)
{
    ImageAsset out;
    out.width = width;
    out.height = height;
    // Zero bytes are transparent, so pixels skipped below need no writing.
    out.pixelData.assign(size_t(width) * size_t(height) * 4, std::byte{0});
    const int32_t W = source.width, H = source.height;
    // A source whose buffer is shorter than its size calls for yields a transparent image instead
    // of a read past the end.
    if (W <= 0 || H <= 0 || source.pixels.size() < size_t(W) * size_t(H) * 4)
        return out;
    // The box comes in radians, while the edges of the source are in degrees.
    const double west = box.getWest() * base::kDegreesPerRadian, south = box.getSouth() * base::kDegreesPerRadian;
    const double east = box.getEast() * base::kDegreesPerRadian, north = box.getNorth() * base::kDegreesPerRadian;
    const auto sample = [&](int32_t x, int32_t y, int channel) {
        return double(source.pixels[(size_t(y) * size_t(W) + size_t(x)) * 4 + channel]);
    };
    for (int32_t i = 0; i < height; ++i) {
        const double latitude = north - (i + 0.5) / height * (north - south);
        const double sy = H * (source.north - latitude) / (source.north - source.south) - 0.5;
        // The range runs half a pixel past the outer centres, to the very edge of the image.
        // Written as a negation, the test also skips NaN, which 0 / 0 gives when the source has no
        // height.
        if (!(sy >= -0.5 && sy <= H - 0.5))
            continue;
        for (int32_t j = 0; j < width; ++j) {
            const double longitude = west + (j + 0.5) / width * (east - west);
            const double sx = W * (longitude - source.west) / (source.east - source.west) - 0.5;
            if (!(sx >= -0.5 && sx <= W - 0.5))
                continue;
            // In the outer half pixel the blend collapses: sx -0.3 floors to -1 and is clamped to
            // column 0, then fx is clamped to 0, so the edge pixel is used unblended.
            const int32_t x0 = std::clamp(int32_t(std::floor(sx)), 0, W - 1), y0 = std::clamp(int32_t(std::floor(sy)), 0, H - 1);
            // The last column and row serve as their own neighbours, which keeps the reads inside
            // the buffer.
            const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
            const int32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
            // The four shares add up to 1: fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375 and 0.125.
            const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            double alphaWeights[4];
            double total = 0.0;
            for (int k = 0; k < 4; ++k) {
                // Colours are weighted by alpha so that the hidden colour of a transparent pixel
                // does not bleed in. Halfway between an opaque red pixel and a fully transparent
                // one, total is 127.5; red stays 127.5 * 255 / 127.5 = 255 and alpha rounds to
                // 128.
                alphaWeights[k] = weights[k] * sample(xs[k], ys[k], 3);
                total += alphaWeights[k];
            }
            std::byte *pixel = &out.pixelData[(size_t(i) * size_t(width) + size_t(j)) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k)
                    sum += alphaWeights[k] * sample(xs[k], ys[k], channel);
                // When the samples are fully transparent total is 0, and the colour is set to 0
                // instead of dividing by it.
                pixel[channel] = std::byte(total > 0.0 ? roundChannel(sum / total) : 0);
            }
            // As the shares add up to 1, total is already the blended alpha on the 0 to 255 scale.
            pixel[3] = std::byte(roundChannel(total));
        }
    }
    return out;
}

class ImageProvider final : public RasterOverlayTileProvider {
public:
    // Not a quadtree: a tile brings its own rectangle and target size, and loadTileImage resamples
    // the full image to fit them.
    ImageProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                  const Rectangle &coverage, std::shared_ptr<const vesk::map::engine::GeoImage> image)
        : RasterOverlayTileProvider(std::move(owner), parameters, GeographicProjection(), coverage), m_image(std::move(image))
    {}

protected:
    Future<LoadedRasterOverlayImage> loadTileImage(const RasterOverlayTile &tile) override
    {
        const RasterOverlayOptions &options = getOwner().getOptions();
        // At least 1, because std::clamp below needs an upper bound no smaller than its lower one.
        const int32_t limit = std::max(1, options.maximumTextureSize);
        const auto size = [&](double pixels) {
            const double texels = std::trunc(pixels / options.maximumScreenSpaceError);
            // Converting NaN or infinity to int32_t is undefined, so they are tested before the
            // cast. With an error of 1.0, 300.7 pixels give 300 texels and 0.4 pixels give 1.
            return std::isfinite(texels) ? int32_t(std::clamp(texels, 1.0, double(limit))) : 1;
        };
        const int32_t width = size(tile.getTargetScreenPixels().x), height = size(tile.getTargetScreenPixels().y);
        const Rectangle rectangle = tile.getRectangle();
        const GlobeRectangle box = unprojectRectangleSimple(getProjection(), rectangle);
        // The closure shares ownership of the image, so sampling can finish after the provider is
        // gone. The image is const, and workers do nothing but read it.
        return getAsyncSystem().runInWorkerThread([image = m_image, rectangle, box, width, height] {
            LoadedRasterOverlayImage loaded;
            loaded.rectangle = rectangle;
            loaded.image = resample(*image, box, width, height);
            // Set whatever the resolution, so finer tiles may still be asked for past the image's
            // own pixel size, where resample blends between pixels.
            loaded.moreDetailAvailable = true;
            return loaded;
        });
    }

private:
    std::shared_ptr<const vesk::map::engine::GeoImage> m_image;
};

class ImageOverlay final : public RasterOverlay {
public:
    ImageOverlay(std::string name, std::shared_ptr<const vesk::map::engine::GeoImage> image, RasterOverlayOptions options)
        : RasterOverlay(std::move(name), std::move(options)), m_image(std::move(image))
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // The image's own box, given in degrees, becomes the coverage of the provider.
        const GlobeRectangle box = GlobeRectangle::fromDegrees(m_image->west, m_image->south, m_image->east, m_image->north);
        auto provider = std::make_shared<ImageProvider>(shared_from_this(), parameters,
                                                        projectRectangleSimple(GeographicProjection(), box), m_image);
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::shared_ptr<const vesk::map::engine::GeoImage> m_image;
};

// The template in the dialect of the URL-template overlay.
std::string rewriteTemplate(std::string text)
{
    // The order matters. "{y}" must be renamed before "{-y}" takes its name, or both would end as
    // "{reverseY}"; this way "{-y}/{y}" becomes "{y}/{reverseY}".
    text = vesk::map::overlays::replaceAll(std::move(text), "{y}", "{reverseY}");
    text = vesk::map::overlays::replaceAll(std::move(text), "{-y}", "{y}");
    return vesk::map::overlays::replaceAll(std::move(text), "{bbox-epsg-3857}", "{minimumX},{minimumY},{maximumX},{maximumY}");
}

} // namespace

OverlayPtr makeArchiveOverlay(const std::string &name, std::shared_ptr<vesk::map::engine::TileArchive> archive)
{
    // A null archive gives a null overlay, which the caller has to expect.
    if (!archive)
        return nullptr;
    return std::make_shared<ArchiveOverlay>(name, std::move(archive), overlayOptions());
}

OverlayPtr makeGatedTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t gateZoom, int32_t maxZoom,
                                    int32_t tileSize, SourceBreaker::Clock clock)
{
    // A maximum below the gate is raised to it: a range of 12 to 8 becomes 12 to 12.
    maxZoom = std::max(gateZoom, maxZoom);
    gateZoom = std::max(0, gateZoom);
    // The cap at 30 keeps the shift in xyzRow within range. The template is handed over without
    // rewriteTemplate, because templateAddress fills the system's own placeholders.
    return std::make_shared<GatedTemplateOverlay>(name, base::fileUrlFromPath(urlTemplate), gateZoom, std::min(maxZoom, 30),
                                                  tileSize, overlayOptions(4), std::move(clock));
}

OverlayPtr makeTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                               int32_t tileSize)
{
    maxZoom = std::max(minZoom, maxZoom);
    minZoom = std::max(0, minZoom);
    // A source that starts above level 0 goes to the gated overlay, which answers the lower levels
    // without a request. The null clock selects the breaker's default.
    if (minZoom > 0)
        return makeGatedTemplateOverlay(name, urlTemplate, minZoom, maxZoom, tileSize, nullptr);
    UrlTemplateRasterOverlayOptions options;
    options.minimumLevel = 0;
    options.maximumLevel = uint32_t(std::min(maxZoom, 30));
    options.tileWidth = options.tileHeight = uint32_t(std::max(1, tileSize));
    // A local path is turned into a file URL first; the placeholders are then renamed, since this
    // overlay reads a different dialect from templateAddress.
    return std::make_shared<UrlTemplateRasterOverlay>(name, rewriteTemplate(base::fileUrlFromPath(urlTemplate)),
                                                      std::vector<THeader>{}, options, overlayOptions());
}

OverlayPtr makeServiceOverlay(const std::string &name, const std::string &url, const std::string &layers,
                              const std::string &dynamicLayers, bool wms, int32_t minZoom, int32_t maxZoom)
{
    maxZoom = std::max(minZoom, maxZoom);
    minZoom = std::max(0, minZoom);
    // minZoom becomes the gate under which ServiceProvider sends no request.
    return std::make_shared<ServiceOverlay>(name, url, layers, dynamicLayers, wms, minZoom, std::min(maxZoom, 30),
                                            overlayOptions());
}

OverlayPtr makeImageOverlay(const std::string &name, std::shared_ptr<const vesk::map::engine::GeoImage> image)
{
    // As with archives, a missing image gives a null overlay; ImageOverlay itself reads m_image
    // without a test.
    if (!image)
        return nullptr;
    return std::make_shared<ImageOverlay>(name, std::move(image), overlayOptions());
}

// The signature of a make function must fit its member in the table, so a change to its parameters
// has to be matched in ImageryFactories.
vesk::map::engine::ImageryFactories makeImageryFactories()
{
    vesk::map::engine::ImageryFactories factories;
    factories.archive = makeArchiveOverlay;
    factories.urlTemplate = makeTemplateOverlay;
    factories.keyed = makeKeyedOverlay;
    factories.service = makeServiceOverlay;
    factories.image = makeImageOverlay;
    factories.slope = makeSlopeOverlay;
    factories.slopeTemplate = makeSlopeTemplateOverlay;
    factories.shade = makeShadeOverlay;
    factories.vector = makeVectorOverlay;
    return factories;
}

} // namespace vesk::map::overlays
