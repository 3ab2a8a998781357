/*
 * Draws slope, aspect, sun-shade and tint overlays by computing each image from an elevation tile.
 * The factories at the end funnel into slopeOverlay, which builds a SlopeOverlay; that creates a
 * SlopeProvider, which answers tile requests. The provider reads its bytes from an archive or
 * through a URL template, and both routes end in computeSlopeTile on a worker thread. The settings
 * are copied down this chain and not changed afterwards, so the worker tasks need no lock for
 * them.
 */
#include "map/overlays/OverlayFactories.h"
#include "map/overlays/OverlayTileImages.h"
#include "map/overlays/providers/SlopeTiles.h"

#include "base/UrlTemplate.h"
#include "base/UrlText.h"
#include "map/terrain/TerrainShading.h"
#include "map/tiles/image/ImageDecoder.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"

#include <algorithm>
#include <cstring>

namespace vesk::map::overlays {
namespace {

using namespace vesk::map::tiles;

// Serves one 256 by 256 image per Web Mercator quadtree tile. Levels start at 0 whatever the
// minimum zoom is; loadQuadtreeTileImage deals with those below it.
class SlopeProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    SlopeProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                  std::string urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom,
                  int32_t maxZoom, vesk::map::engine::SlopeOptions options)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(),
                                            QuadtreeTilingScheme(mercatorSquare(), 1, 1), mercatorSquare(), 0, uint32_t(maxZoom),
                                            256, 256),
          m_template(std::move(urlTemplate)), m_archive(std::move(archive)), m_minZoom(minZoom), m_options(std::move(options))
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        const Rectangle rectangle = getTilingScheme().tileToRectangle(tile);
        const int32_t z = int32_t(tile.level), x = int32_t(tile.x);
        // The tiling scheme counts rows from the south, while the sources and the shading count
        // from the north. At level 3 there are 8 rows, so tile.y 1 becomes 8 - 1 - 1 = 6.
        const int32_t y = int32_t((1u << tile.level) - 1u - tile.y);
        // Below the minimum zoom a transparent tile is returned at once, with no archive read or
        // request.
        if (z < m_minZoom)
            return getAsyncSystem().createResolvedFuture(transparentTile(rectangle, true));
        const bool more = tile.level < getMaximumLevel();
        if (m_archive) {
            // The task captures copies and not this, so it does not depend on the provider's
            // lifetime, and its shared pointer keeps the archive alive until the read is done.
            return getAsyncSystem().runInWorkerThread([archive = m_archive, options = m_options, rectangle, z, x, y, more] {
                const std::optional<std::vector<uint8_t>> bytes = archive->getTile(z, uint32_t(x), uint32_t(y));
                // A tile absent from the archive gives a transparent tile, whereas bytes that
                // cannot be decoded give emptyResult in computeSlopeTile.
                if (!bytes)
                    return transparentTile(rectangle, false);
                return computeSlopeTile(*bytes, rectangle, z, x, y, more, options);
            });
        }
        // The final catch turns an exception from the request or from the computation into
        // emptyResult, so the future still resolves with a value.
        return getAssetAccessor()
            ->get(getAsyncSystem(), base::expandTileUrl(m_template, z, x, y), {})
            .thenInWorkerThread([options = m_options, rectangle, z, x, y, more](std::shared_ptr<IAssetRequest> &&request) {
                const IAssetResponse *response = request ? request->response() : nullptr;
                if (!response || !acceptedStatus(response->statusCode()))
                    return emptyResult(rectangle);
                // This is a view into the response, not a copy, so the pixels must be computed
                // before the request is let go.
                const std::span<const std::byte> body = response->data();
                return computeSlopeTile(std::span(reinterpret_cast<const uint8_t *>(body.data()), body.size()), rectangle, z, x,
                                        y, more, options);
            })
            .catchImmediately([rectangle](std::exception &&) { return emptyResult(rectangle); });
    }

private:
    std::string m_template;
    // Null on the template route; loadQuadtreeTileImage picks its source by this pointer.
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
    int32_t m_minZoom;
    vesk::map::engine::SlopeOptions m_options;
};

// Holds the settings from which providers are made. createTileProvider is const and copies them,
// so it can be called more than once.
class SlopeOverlay final : public RasterOverlay {
public:
    SlopeOverlay(std::string name, std::string urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                 int32_t minZoom, int32_t maxZoom, vesk::map::engine::SlopeOptions options)
        : RasterOverlay(std::move(name),
                        [] {
                            RasterOverlayOptions o;
                            o.maximumScreenSpaceError = 1.0;
                            return o;
                        }()),
          m_template(std::move(urlTemplate)), m_archive(std::move(archive)), m_minZoom(minZoom), m_maxZoom(maxZoom),
          m_options(std::move(options))
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // shared_from_this needs the overlay to be owned by a shared_ptr already, which
        // slopeOverlay ensures with make_shared.
        auto provider = std::make_shared<SlopeProvider>(shared_from_this(), parameters, m_template, m_archive, m_minZoom,
                                                        m_maxZoom, m_options);
        // Nothing has to be fetched before the provider can work, so the future is resolved from
        // the start.
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::string m_template;
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
    int32_t m_minZoom, m_maxZoom;
    vesk::map::engine::SlopeOptions m_options;
};

// Zooms as every factory repairs them: the maximum is raised to the
// minimum, then a negative minimum becomes 0; levels stop at 30.
OverlayPtr slopeOverlay(const std::string &name, std::string urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                        int32_t minZoom, int32_t maxZoom, vesk::map::engine::SlopeOptions options)
{
    maxZoom = std::max(minZoom, maxZoom);
    minZoom = std::max(0, minZoom);
    // The cap keeps the shift 1u << level and the row numbers within int32_t: at level 30 the last
    // row is 1073741823. A range of 35 to 40 becomes 30 to 30.
    return std::make_shared<SlopeOverlay>(name, std::move(urlTemplate), std::move(archive), std::min(minZoom, 30),
                                          std::min(maxZoom, 30), std::move(options));
}

} // namespace

// Turns encoded elevation bytes into the finished overlay image. It touches no shared state, so
// worker threads can run it side by side; input that fails to decode or has the wrong shape gives
// emptyResult.
LoadedRasterOverlayImage computeSlopeTile(std::span<const uint8_t> demBytes, const Rectangle &rectangle, int32_t zoom, int32_t x,
                                          int32_t y, bool moreDetailAvailable, const vesk::map::engine::SlopeOptions &options)
{
    ImageDecodeLimits limits;
    ImageReaderResult decoded = readImage(std::as_bytes(demBytes), limits);
    if (!decoded.image)
        return emptyResult(rectangle);
    const ImageAsset &dem = *decoded.image;
    // A source depth of 0 passes as well as 8; any other depth is refused even if the decoded
    // channels are one byte wide.
    const bool eightBit = dem.bytesPerChannel == 1 && (dem.sourceBitDepth == 8 || dem.sourceBitDepth == 0);
    // The tile must be square, come from at least three source channels and be decoded to four.
    // The size check makes the span below valid: a 512 pixel edge needs 1048576 bytes.
    if (dem.width < 1 || dem.width != dem.height || !eightBit || dem.sourceChannels < 3 || dem.channels != 4 ||
        dem.pixelData.size() < size_t(dem.width) * size_t(dem.width) * 4)
        return emptyResult(rectangle);
    const int32_t n = dem.width;
    const std::span<const uint8_t> rgba(reinterpret_cast<const uint8_t *>(dem.pixelData.data()), size_t(n) * size_t(n) * 4);

    std::vector<uint8_t> pixels;
    // Mode 1 shades by the sun's position at options.timeMs, mode 0 draws slope or aspect, and
    // every other value tints by options.bands.
    if (options.mode == 1) {
        const auto [latitude, longitude] = vesk::map::terrain::cellCentre(zoom, x, y);
        // Ground distance per pixel shrinks away from the equator in Web Mercator, so it is worked
        // out at the latitude of the tile's centre.
        const double m = vesk::map::terrain::tileMetresPerPixel(zoom, latitude, n);
        pixels = vesk::map::terrain::sunShadeTile(rgba, n, m,
                                                  vesk::map::terrain::sunPosition(double(options.timeMs), latitude, longitude));
    } else if (options.mode != 0) {
        // The tint needs only the latitude; the cast to void silences the unused variable warning.
        const auto [latitude, longitude] = vesk::map::terrain::cellCentre(zoom, x, y);
        (void)longitude;
        pixels =
            vesk::map::terrain::tintTile(rgba, n, vesk::map::terrain::tileMetresPerPixel(zoom, latitude, n), options.bands, 150);
    } else {
        pixels = vesk::map::terrain::shadeSlopeTile(rgba, n, zoom, y, options.aspect != 0, options.colourBlind != 0);
        // Filtered sampling also mixes in the colour of transparent pixels, so without this step
        // the edges of coloured areas could show a fringe.
        bleedColours(pixels, 256);
    }

    LoadedRasterOverlayImage loaded;
    ImageAsset image;
    // The size is fixed whatever n is, so each shading branch has to deliver 256 by 256 pixels of
    // four bytes.
    image.width = image.height = 256;
    image.pixelData.resize(pixels.size());
    std::memcpy(image.pixelData.data(), pixels.data(), pixels.size());
    loaded.image = std::move(image);
    loaded.rectangle = rectangle;
    loaded.moreDetailAvailable = moreDetailAvailable;
    return loaded;
}

// Spreads colour from visible pixels into neighbouring ones whose alpha is 0. Alpha is left as it
// is, so the tile's visible shape does not change.
void bleedColours(std::vector<uint8_t> &pixels, int32_t edge)
{
    // Dividing avoids overflow in edge * edge * 4. An edge of 256 needs 262144 bytes, as 262144 /
    // 4 / 256 = 256; a smaller buffer is left untouched.
    if (edge < 1 || pixels.size() / 4 / size_t(edge) < size_t(edge))
        return;
    const size_t count = size_t(edge) * size_t(edge);
    std::vector<uint8_t> known(count);
    for (size_t i = 0; i < count; ++i)
        known[i] = pixels[i * 4 + 3] != 0;
    std::vector<size_t> coloured;
    // Each pass extends the colour by one pixel in all eight directions, so it reaches at most 16
    // pixels; transparent pixels farther out keep their old colour.
    for (int pass = 0; pass < 16; ++pass) {
        coloured.clear();
        for (int32_t r = 0; r < edge; ++r) {
            for (int32_t c = 0; c < edge; ++c) {
                const size_t at = size_t(r) * size_t(edge) + size_t(c);
                if (known[at])
                    continue;
                // Eight neighbours of at most 255 sum to 2040, so int is ample.
                int sum[3] = {0, 0, 0}, n = 0;
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int32_t rr = r + dr, cc = c + dc;
                        if ((dr == 0 && dc == 0) || rr < 0 || cc < 0 || rr >= edge || cc >= edge)
                            continue;
                        const size_t other = size_t(rr) * size_t(edge) + size_t(cc);
                        if (!known[other])
                            continue;
                        for (int k = 0; k < 3; ++k)
                            sum[k] += pixels[other * 4 + size_t(k)];
                        ++n;
                    }
                }
                // With no known neighbour yet, the pixel waits for a later pass, and the division
                // below never sees zero.
                if (n == 0)
                    continue;
                // The mean is cut to a whole number: neighbours of 100 and 101 give 201 / 2 = 100.
                for (int k = 0; k < 3; ++k)
                    pixels[at * 4 + size_t(k)] = uint8_t(sum[k] / n);
                coloured.push_back(at);
            }
        }
        // Ends early once every pixel is known, or at the first pass when the tile is wholly
        // transparent.
        if (coloured.empty())
            break;
        // Pixels become known only after the whole pass. Marking them at once would let the scan
        // carry a colour far right and down within one pass.
        for (size_t at : coloured)
            known[at] = 1;
    }
}

// Returns null without an archive, so the caller must test the result. The mode keeps its default
// value.
OverlayPtr makeSlopeOverlay(const std::string &name, std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom,
                            int32_t maxZoom, bool aspect, bool colourBlind)
{
    if (!archive)
        return nullptr;
    vesk::map::engine::SlopeOptions options;
    options.aspect = aspect;
    options.colourBlind = colourBlind;
    return slopeOverlay(name, std::string(), std::move(archive), minZoom, maxZoom, std::move(options));
}

// Passing a null archive is what sends the provider down the template route.
OverlayPtr makeSlopeTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                                    bool aspect, bool colourBlind)
{
    vesk::map::engine::SlopeOptions options;
    options.aspect = aspect;
    options.colourBlind = colourBlind;
    return slopeOverlay(name, base::fileUrlFromPath(urlTemplate), nullptr, minZoom, maxZoom, std::move(options));
}

// Takes the options complete, including the mode. A given archive wins, and source is then
// ignored.
OverlayPtr makeShadeOverlay(const std::string &name, const std::string &source,
                            std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom, int32_t maxZoom,
                            const vesk::map::engine::SlopeOptions &options)
{
    // Must come before the call below, which moves archive away and leaves it null.
    std::string urlTemplate = archive ? std::string() : base::fileUrlFromPath(source);
    return slopeOverlay(name, std::move(urlTemplate), std::move(archive), minZoom, maxZoom, options);
}

} // namespace vesk::map::overlays
