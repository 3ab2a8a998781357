/*
 * Serves a styled vector basemap as raster overlay tiles: source tiles from an archive or a URL
 * template are painted into 512 × 512 images in worker threads. makeVectorOverlay normalises the
 * zooms and builds the overlay, which creates its provider at once or, with neither archive nor
 * template, after reading the style's TileJSON. The provider maps a quadtree tile to the source
 * tile that covers it and copies what the painting needs into a PaintJob. Tasks work on that copy
 * and on shared pointers to the archive and the source cache, so they do not depend on the
 * provider staying alive. A source tile that cannot be had ends as a background tile, not as an
 * error.
 */
#include "map/overlays/OverlayFactories.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/overlays/OverlayTileImages.h"
#include "map/overlays/vector/VectorOverlayTiles.h"

#include "base/BoundedJson.h"
#include "base/UrlTemplate.h"
#include "base/UrlText.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::map::overlays {
namespace {

using namespace vesk::map::tiles;
using StylePtr = std::shared_ptr<const vesk::style::VectorStyle>;

constexpr int32_t kPaintedSize = 512;
// Four tiles at 4 bytes a pixel: 4 × 512 × 512 × 4 = 4,194,304 bytes. The leading int64_t makes
// the whole product 64-bit.
constexpr int64_t kPaintedTileCacheBytes = int64_t(4) * kPaintedSize * kPaintedSize * 4;
// Levels the overlay offers at least, over-zooming the source past its
// deepest one; and at most, so tile rows stay within 32 bits.
constexpr int32_t kMinimumDeepestLevel = 20;
constexpr int32_t kLevelLimit = 30;

// One tile's work, held by value so a task can carry it to another thread. Here d, sx, sy address
// the source tile and z, x, y the output tile, with d never above z. With d = 14 and z = 16, one
// source tile covers 4 × 4 output tiles.
struct PaintJob {
    StylePtr style;
    int32_t d, sx, sy, z, x, y;
    double pixelScale;
    Rectangle rectangle;
    bool more;

    LoadedRasterOverlayImage paint(std::span<const uint8_t> bytes) const
    {
        return finishVectorTile(paintVectorTile(bytes, *style, d, sx, sy, z, x, y, kPaintedSize, true, pixelScale), rectangle,
                                more, *style);
    }
    // An empty PaintedTile has no pixels, which sends finishVectorTile down its background branch.
    LoadedRasterOverlayImage missing() const { return finishVectorTile(PaintedTile{}, rectangle, more, *style); }
};

class VectorProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    // The deepest level offered is at least 20 and at most 30: a source ending at 14 is offered to
    // 20, one ending at 25 to 25. m_sourceMaxZoom keeps the source's own limit, which the loader
    // needs to tell when to over-zoom. minZoom must not be negative, since it is cast to unsigned;
    // both ways of creating a provider clamp it first.
    VectorProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                   StylePtr style, std::string urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                   int32_t minZoom, int32_t maxZoom, double pixelScale)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(),
                                            QuadtreeTilingScheme(mercatorSquare(), 1, 1), mercatorSquare(), uint32_t(minZoom),
                                            uint32_t(std::min(std::max(maxZoom, kMinimumDeepestLevel), kLevelLimit)),
                                            kPaintedSize, kPaintedSize),
          m_style(std::move(style)), m_template(std::move(urlTemplate)), m_archive(std::move(archive)), m_sourceMaxZoom(maxZoom),
          m_pixelScale(pixelScale), m_cache(std::make_shared<VectorSourceCache>())
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        PaintJob job;
        job.style = m_style;
        job.rectangle = getTilingScheme().tileToRectangle(tile);
        job.z = int32_t(tile.level);
        job.x = int32_t(tile.x);
        // Tiling scheme rows count from the south, source rows from the north, so the row is
        // mirrored: at level 3, row 0 becomes 7. The level limit of 30 keeps the result within
        // int32_t.
        job.y = int32_t((1u << tile.level) - 1u - tile.y);
        job.more = tile.level < getMaximumLevel();
        // Past the source's deepest zoom the source level stops there: with a limit of 14, z = 16
        // gives d = 14, while z = 10 gives d = 10. Because d never exceeds z, the shifts below are
        // never negative.
        job.d = std::clamp(m_sourceMaxZoom, 0, job.z);
        // Each level up halves the column and row, so x = 37 at z = 16 lies in source column 37 >>
        // 2 = 9 at d = 14.
        job.sx = job.x >> (job.z - job.d);
        job.sy = job.y >> (job.z - job.d);
        job.pixelScale = m_pixelScale;
        // An archive takes precedence over the template and bypasses the source cache. The lambda
        // holds its own pointer to the archive, and the read happens in the worker thread along
        // with the painting.
        if (m_archive) {
            return getAsyncSystem().runInWorkerThread([archive = m_archive, job] {
                const std::optional<std::vector<uint8_t>> bytes = archive->getTile(job.d, uint32_t(job.sx), uint32_t(job.sy));
                return bytes ? job.paint(*bytes) : job.missing();
            });
        }
        // The key names the source tile, not the output tile, so all output tiles cut from one
        // source tile share an entry. A tile at the source's own level can also hit an entry that
        // a deeper one stored.
        const std::string key = VectorSourceCache::key(job.d, job.sx, job.sy);
        if (VectorSourceCache::Bytes cached = m_cache->lookup(key))
            return getAsyncSystem().runInWorkerThread([cached, job] { return job.paint(*cached); });
        // With nothing to fetch from, the tile is the style's background, and no request is made.
        if (m_template.empty())
            return getAsyncSystem().createResolvedFuture(job.missing());
        return getAssetAccessor()
            ->get(getAsyncSystem(), base::expandTileUrl(m_template, job.d, job.sx, job.sy),
                  vesk::map::tiles::fetchLimitHeaders(vesk::base::FetchKind::VectorTile))
            .thenInWorkerThread([cache = m_cache, key, job](std::shared_ptr<IAssetRequest> &&request) {
                const IAssetResponse *response = request ? request->response() : nullptr;
                if (!response || !acceptedStatus(response->statusCode()))
                    return job.missing();
                const std::span<const std::byte> body = response->data();
                const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(body.data()), body.size());
                // Only over-zoomed sources are kept, as several output tiles need the same one;
                // below that limit each source tile serves a single output tile. The size test
                // bounds an entry, and so the whole cache. The bytes are copied because the span
                // only views the response's data.
                if (job.d < job.z && bytes.size() <= kMaxVectorTileBytes)
                    cache->store(key, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
                // Painting happens inside the callback, while the request that owns the viewed
                // bytes is still held.
                return job.paint(bytes);
            })
            .catchImmediately([job](std::exception &&) { return job.missing(); });
    }

private:
    StylePtr m_style;
    std::string m_template;
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
    // The source's deepest zoom, which may be less than the provider's maximum level.
    int32_t m_sourceMaxZoom;
    double m_pixelScale;
    // Shared with running fetches, which may store into it after the provider is gone.
    std::shared_ptr<VectorSourceCache> m_cache;
};

// Holds the settings from which providers are made. Its template and zooms are only defaults when
// a TileJSON is read: the values found there go to provider() as arguments, and the overlay itself
// stays unchanged.
class VectorOverlay final : public RasterOverlay {
public:
    VectorOverlay(std::string name, StylePtr style, std::string urlTemplate,
                  std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom, int32_t maxZoom, double pixelScale)
        : RasterOverlay(std::move(name),
                        [] {
                            RasterOverlayOptions o;
                            o.maximumScreenSpaceError = 1.0;
                            // Painted tiles are made again at little cost:
                            // the cache holds the four one overlay tile is
                            // most often made from, not a screen's worth.
                            o.subTileCacheBytes = kPaintedTileCacheBytes;
                            return o;
                        }()),
          m_style(std::move(style)), m_template(std::move(urlTemplate)), m_archive(std::move(archive)), m_minZoom(minZoom),
          m_maxZoom(maxZoom), m_pixelScale(pixelScale)
    {}

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // The TileJSON is needed only when there is no archive and no template but the style has a
        // URL. When all three are lacking, a provider is still made, and its tiles show the
        // background.
        if (m_archive || !m_template.empty() || m_style->url.empty())
            return parameters.asyncSystem.createResolvedFuture(
                CreateTileProviderResult(provider(parameters, m_template, m_minZoom, m_maxZoom)));
        // The callbacks hold this pointer, so the overlay lives until the request has ended.
        std::shared_ptr<const VectorOverlay> self = std::static_pointer_cast<const VectorOverlay>(shared_from_this());
        return parameters.pAssetAccessor
            ->get(parameters.asyncSystem, m_style->url, vesk::map::tiles::fetchLimitHeaders(vesk::base::FetchKind::Service))
            .thenImmediately([self, parameters](std::shared_ptr<IAssetRequest> &&request) {
                return self->providerFromTileJson(parameters, request);
            })
            .catchImmediately([self](std::exception &&) {
                // A thrown error becomes a failure result, so the future still resolves with a
                // value.
                return CreateTileProviderResult(self->failure("the style's TileJSON could not be read"));
            });
    }

private:
    // Needs the overlay to be owned by a shared_ptr, as makeVectorOverlay creates it, because the
    // provider receives shared_from_this().
    std::shared_ptr<RasterOverlayTileProvider> provider(const CreateRasterOverlayTileProviderParameters &parameters,
                                                        const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom) const
    {
        return std::make_shared<VectorProvider>(shared_from_this(), parameters, m_style, urlTemplate, m_archive, minZoom, maxZoom,
                                                m_pixelScale);
    }

    RasterOverlayLoadFailureDetails failure(std::string message) const
    {
        RasterOverlayLoadFailureDetails details;
        details.overlay = this;
        details.type = RasterOverlayLoadType::TileProvider;
        details.message = std::move(message);
        return details;
    }

    // The TileJSON document names the tiles: its first template, and its
    // zooms where it gives them.
    CreateTileProviderResult providerFromTileJson(const CreateRasterOverlayTileProviderParameters &parameters,
                                                  const std::shared_ptr<IAssetRequest> &request) const
    {
        const IAssetResponse *response = request ? request->response() : nullptr;
        if (!response || response->statusCode() >= 300)
            return failure("the style's TileJSON could not be read");
        const std::span<const std::byte> body = response->data();
        const std::optional<nlohmann::json> json =
            base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
        // This points into `json`, so it may be used only while that local lives.
        const nlohmann::json *tiles = json && json->is_object() && json->contains("tiles") ? &(*json)["tiles"] : nullptr;
        // The order of the tests matters: the first element is read only once the value is known
        // to be a non-empty array.
        if (!tiles || !tiles->is_array() || tiles->empty() || !(*tiles)[0].is_string())
            return failure("the style's TileJSON names no tiles");
        int32_t minZoom = m_minZoom, maxZoom = m_maxZoom;
        // Leaves the zoom as it was when the entry is absent, not a number or not finite. Clamping
        // comes before the cast, since converting a double outside the int32_t range is undefined:
        // 14.9 gives 14, -3 gives 0 and 1e12 gives 30.
        const auto zoomOf = [&](const char *name, int32_t &zoom) {
            const auto it = json->find(name);
            if (it != json->end() && it->is_number()) {
                const double value = it->get<double>();
                if (std::isfinite(value))
                    zoom = int32_t(std::clamp(std::trunc(value), 0.0, double(kLevelLimit)));
            }
        };
        zoomOf("minzoom", minZoom);
        zoomOf("maxzoom", maxZoom);
        // Either zoom may come from the document and the other from the overlay, so they can
        // cross: minzoom 12 with a deepest zoom of 9 gives 12 for both.
        maxZoom = std::max(minZoom, maxZoom);
        return provider(parameters, (*tiles)[0].get<std::string>(), minZoom, maxZoom);
    }

    StylePtr m_style;
    std::string m_template;
    std::shared_ptr<vesk::map::engine::TileArchive> m_archive;
    int32_t m_minZoom, m_maxZoom;
    double m_pixelScale;
};

} // namespace

std::string VectorSourceCache::key(int32_t z, int64_t x, int64_t y)
{
    return std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
}

VectorSourceCache::Bytes VectorSourceCache::lookup(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    // Splicing moves the list node without invalidating iterators, so the index entry needs no
    // update.
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second;
}

void VectorSourceCache::store(const std::string &key, Bytes bytes)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(key);
    // Two tasks can miss on the same key and both fetch it; the second store then replaces the
    // bytes instead of adding a second node, which the index could not track.
    if (found != m_index.end()) {
        found->second->second = std::move(bytes);
        m_entries.splice(m_entries.begin(), m_entries, found->second);
    } else {
        m_entries.emplace_front(key, std::move(bytes));
        m_index[key] = m_entries.begin();
    }
    while (m_entries.size() > kCapacity) {
        // The index entry goes first, because its key is read from the node that pop_back
        // destroys.
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

size_t VectorSourceCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

LoadedRasterOverlayImage finishVectorTile(const PaintedTile &painted, const Rectangle &rectangle, bool moreDetailAvailable,
                                          const vesk::style::VectorStyle &style)
{
    LoadedRasterOverlayImage loaded;
    loaded.rectangle = rectangle;
    ImageAsset image;
    if (!painted.rgba.empty()) {
        // The painted tile is square, and its bytes are copied unchanged.
        image.width = image.height = painted.size;
        image.pixelData.resize(painted.rgba.size());
        std::memcpy(image.pixelData.data(), painted.rgba.data(), painted.rgba.size());
        loaded.moreDetailAvailable = moreDetailAvailable;
    } else {
        // One pixel is enough for an even colour, as the rectangle still gives it the full tile's
        // extent.
        const PaintedTile background = backgroundTile(style, 1);
        image.width = image.height = 1;
        // Four zero bytes are one transparent pixel, which stays when the style yields no
        // background; moreDetailAvailable then keeps its default.
        image.pixelData.assign(4, std::byte{0});
        if (!background.rgba.empty()) {
            std::memcpy(image.pixelData.data(), background.rgba.data(), 4);
            loaded.moreDetailAvailable = moreDetailAvailable;
        }
    }
    loaded.image = std::move(image);
    return loaded;
}

// Returns null without a style, which the overlay and its paint jobs dereference unchecked.
OverlayPtr makeVectorOverlay(const std::string &name, std::shared_ptr<const vesk::style::VectorStyle> style,
                             const std::string &urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                             int32_t minZoom, int32_t maxZoom, double pixelScale)
{
    if (!style)
        return nullptr;
    // The maximum is raised before both are clamped, and clamping keeps their order: 5 and 3
    // become 5 and 5, and 40 and 35 become 30 and 30.
    maxZoom = std::max(minZoom, maxZoom);
    minZoom = std::clamp(minZoom, 0, kLevelLimit);
    maxZoom = std::clamp(maxZoom, 0, kLevelLimit);
    // An empty template must stay empty, since createTileProvider and the tile loader test for
    // that to learn that no template was given.
    return std::make_shared<VectorOverlay>(name, std::move(style),
                                           urlTemplate.empty() ? std::string() : base::fileUrlFromPath(urlTemplate),
                                           std::move(archive), minZoom, maxZoom, pixelScale);
}

} // namespace vesk::map::overlays
