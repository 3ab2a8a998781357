/*
 * Builds the image of one overlay tile from the source images of a quadtree level. computeLevel
 * picks the level from the screen size asked for, loadTileImage requests the source tiles that the
 * covered part touches through getQuadtreeTile, and a worker then samples them into one RGBA
 * image, shrinking it when the screen shows fewer texels. getQuadtreeTile keeps the source tiles
 * as shared futures in a cache ordered by last use, guarded by m_cacheMutex and trimmed to a byte
 * budget as loads finish. Where the deepest level is magnified, getTile instead hands out one
 * shared overlay tile per source tile.
 */
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::map::tiles {
namespace {

using SourceTile = std::shared_ptr<const LoadedRasterOverlayImage>;

// Gate for source images: the texel copies in loadTileImage index pixelData without further
// checks, so the byte count must match the size exactly. 256 × 256 needs 262144 bytes. The product
// is taken in size_t because int32_t could overflow.
bool isRgba8(const ImageAsset &image)
{
    return image.width > 0 && image.height > 0 && image.channels == 4 && image.bytesPerChannel == 1 &&
           image.pixelData.size() == size_t(image.width) * size_t(image.height) * 4;
}

// Texels per projected unit across and up at `level`.
glm::dvec2 resolutionAt(const QuadtreeTilingScheme &scheme, uint32_t level, uint32_t width, uint32_t height)
{
    // Each level doubles the tiles along an axis. With one root tile of 256 texels, level 3 has 8
    // tiles and so 2048 texels across the scheme's rectangle.
    const double tilesX = double(scheme.getRootTilesX()) * std::ldexp(1.0, int(level));
    const double tilesY = double(scheme.getRootTilesY()) * std::ldexp(1.0, int(level));
    return {double(width) * tilesX / scheme.getRectangle().computeWidth(),
            double(height) * tilesY / scheme.getRectangle().computeHeight()};
}

// Whole texels needed to cover `extent` at `resolution`, at least one.
int32_t texelsFor(double extent, double resolution, int32_t limit)
{
    // The slack keeps rounding noise from adding a texel: 256.0000001 gives 256, while 256.01
    // gives 257. The negated test below also sends NaN to 1.
    const double texels = std::ceil(extent * resolution - 1e-6);
    if (!(texels >= 1.0))
        return 1;
    return texels > double(limit) ? limit : int32_t(texels);
}

// For each of `out` texels along one axis of `in` source texels: the first
// source texel it reads and the share of each it covers (they sum to 1),
// the shares of texel i at weights[begin[i]] up to weights[begin[i + 1]].
struct Taps {
    std::vector<int32_t> first;
    std::vector<uint32_t> begin;
    std::vector<float> weights;
};
// Texel i covers the source span from i * step to (i + 1) * step. For 3 texels brought down to 2
// the step is 1.5: texel 0 reads source texels 0 and 1 with shares 2/3 and 1/3, texel 1 reads 1
// and 2 with shares 1/3 and 2/3. Equal sizes give one tap of weight 1 each. Both sizes must be at
// least 1.
Taps tapsFor(int32_t in, int32_t out)
{
    Taps taps;
    taps.first.resize(size_t(out));
    // One entry more than there are texels, so that the last texel's range also has an end to
    // read.
    taps.begin.resize(size_t(out) + 1);
    const double step = double(in) / double(out);
    for (int32_t i = 0; i < out; ++i) {
        const double from = i * step, to = (i + 1) * step;
        const int32_t first = std::clamp(int32_t(std::floor(from)), 0, in - 1);
        // The end of the span is exclusive: a span from 2 to 4 ends with source texel 3, not 4.
        // The clamp keeps at least one tap and stays inside the source when rounding pushes the
        // end past it.
        const int32_t last = std::clamp(int32_t(std::ceil(to)) - 1, first, in - 1);
        taps.first[size_t(i)] = first;
        taps.begin[size_t(i)] = uint32_t(taps.weights.size());
        for (int32_t k = first; k <= last; ++k) {
            // Overlap of the span with source texel k, which reaches from k to k + 1. Dividing by
            // the step turns it into a share; rounding could leave a tiny negative overlap, which
            // counts as 0.
            const double covered = std::min(to, double(k + 1)) - std::max(from, double(k));
            taps.weights.push_back(float(std::max(covered, 0.0) / step));
        }
    }
    taps.begin[size_t(out)] = uint32_t(taps.weights.size());
    return taps;
}

// A channel's sum of weighted bytes (never negative) to the nearest byte,
// halves up: std::lround clamped to 0..255, without its call per channel.
uint8_t nearestByte(float sum)
{
    // Shares rounded to float may sum to slightly more than 1, so a white area can come out just
    // above 255. Without the upper bound the conversion to a byte would wrap to a dark value.
    // 127.5 becomes 128, 127.4 becomes 127.
    const double up = double(sum) + 0.5; // exact: a float's bits fit in a double with room
    return up >= 255.0 ? uint8_t(255) : up <= 0.0 ? uint8_t(0) : uint8_t(int32_t(up));
}

// An RGBA image of 1 byte a channel of `inWidth` × `inHeight`, made row by
// row by makeRow(row, bytes), brought down to `outWidth` × `outHeight` into
// `out`: each texel the mean of the texels under it, each weighted by how
// much of it lies there (the mean a mipmap level takes, for any ratio).
// Holds one source row at a time.
template <typename MakeRow>
void shrinkRows(int32_t inWidth, int32_t inHeight, int32_t outWidth, int32_t outHeight, const MakeRow &makeRow, uint8_t *out)
{
    // The two axes are handled separately: a source row is first narrowed to the output width,
    // then added into the output row with its vertical share. This gives the same weighting as
    // going over the whole block of texels for each output texel.
    const Taps across = tapsFor(inWidth, outWidth);
    const Taps down = tapsFor(inHeight, outHeight);
    std::vector<uint8_t> row(size_t(inWidth) * 4);
    std::vector<float> narrow(size_t(outWidth) * 4), sum(size_t(outWidth) * 4);
    // Number of the source row that `narrow` currently holds; -1 matches no row, so the first one
    // is made.
    int32_t made = -1;
    for (int32_t j = 0; j < outHeight; ++j) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float *weights = down.weights.data() + down.begin[size_t(j)];
        const size_t taps = down.begin[size_t(j) + 1] - down.begin[size_t(j)];
        for (size_t k = 0; k < taps; ++k) {
            const int32_t r = down.first[size_t(j)] + int32_t(k);
            // Neighbouring output rows can share a source row at their border: going from 3 rows
            // to 2, row 1 is the last tap of the first and the first tap of the second. Its
            // narrowed form is kept, so it is not made twice. Rows are asked for in ascending
            // order, which is why remembering one is enough.
            if (r != made) {
                makeRow(r, row.data());
                // Each channel's products added in the order of its taps,
                // from 0, as one running sum.
                float *into = narrow.data();
                for (int32_t i = 0; i < outWidth; ++i, into += 4) {
                    const uint8_t *texel = row.data() + size_t(across.first[size_t(i)]) * 4;
                    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
                    for (uint32_t n = across.begin[size_t(i)]; n < across.begin[size_t(i) + 1]; ++n, texel += 4) {
                        const float w = across.weights[n];
                        c0 += w * float(texel[0]);
                        c1 += w * float(texel[1]);
                        c2 += w * float(texel[2]);
                        c3 += w * float(texel[3]);
                    }
                    into[0] = c0;
                    into[1] = c1;
                    into[2] = c2;
                    into[3] = c3;
                }
                made = r;
            }
            const float weight = weights[k];
            for (size_t n = 0; n < sum.size(); ++n)
                sum[n] += weight * narrow[n];
        }
        // The sums stay in float until the output row is complete; rounding after each tap would
        // add up errors.
        uint8_t *line = out + size_t(j) * size_t(outWidth) * 4;
        for (size_t n = 0; n < sum.size(); ++n)
            line[n] = nearestByte(sum[n]);
    }
}

} // namespace

// Levels are brought into 0..30 and the maximum is never below the minimum: a minimum of 5 with a
// maximum of 3 gives 5 for both. The lower bound is limited to 30 first because std::clamp needs
// its bounds in order. Image sizes of 0 become 1, so the resolutions divided by later are not zero
// on that account.
QuadtreeRasterOverlayTileProvider::QuadtreeRasterOverlayTileProvider(
    std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
    const Projection &projection, const QuadtreeTilingScheme &tilingScheme, const Rectangle &coverageRectangle,
    uint32_t minimumLevel, uint32_t maximumLevel, uint32_t imageWidth, uint32_t imageHeight)
    : RasterOverlayTileProvider(std::move(owner), parameters, projection, coverageRectangle), m_tilingScheme(tilingScheme),
      m_minimumLevel(std::min(minimumLevel, 30u)), m_maximumLevel(std::clamp(maximumLevel, std::min(minimumLevel, 30u), 30u)),
      m_imageWidth(std::max(1u, imageWidth)), m_imageHeight(std::max(1u, imageHeight))
{}

// Picks the coarsest level that has at least the texel density the screen asks for, then steps up
// the tree while the image would be too large. loadTileImage, imageBytesFor and magnifiedSource
// all call it with the overlay tile's whole rectangle, so that they agree on the level.
uint32_t QuadtreeRasterOverlayTileProvider::computeLevel(const Rectangle &rectangle, const glm::dvec2 &targetScreenPixels) const
{
    // Allowed error in screen pixels per texel: with 2, a tile shown at 512 pixels needs only 256
    // texels. The lower bound avoids a division by zero.
    const double sse = std::max(getOwner().getOptions().maximumScreenSpaceError, 1e-6);
    const glm::dvec2 needed(targetScreenPixels.x / sse / rectangle.computeWidth(),
                            targetScreenPixels.y / sse / rectangle.computeHeight());
    const glm::dvec2 root = resolutionAt(m_tilingScheme, 0, m_imageWidth, m_imageHeight);
    uint32_t level = m_minimumLevel;
    // The more demanding axis decides. A rectangle without width or height makes the ratio
    // infinite or NaN, and the level then stays at the minimum.
    const double ratio = std::max(needed.x / root.x, needed.y / root.y);
    if (std::isfinite(ratio) && ratio > 1.0) {
        // Density doubles per level, so a ratio of 5 (log2 about 2.32) needs level 3, which offers
        // 8. The slack keeps an exact ratio of 4 at level 2 even if the logarithm comes out a hair
        // above 2.
        const double wanted = std::ceil(std::log2(ratio) - 1e-9);
        level = uint32_t(std::clamp(wanted, double(m_minimumLevel), double(m_maximumLevel)));
    }
    // No deeper than the image of the part inside the coverage allows.
    const std::optional<Rectangle> inside = rectangle.computeIntersection(getCoverageRectangle());
    // The loop stops at the minimum level even if the image is still too large there;
    // loadTileImage then caps the size with texelsFor.
    const int32_t maximumTexture = std::max(1, getOwner().getOptions().maximumTextureSize);
    while (inside && level > m_minimumLevel) {
        const glm::dvec2 resolution = resolutionAt(m_tilingScheme, level, m_imageWidth, m_imageHeight);
        if (std::ceil(inside->computeWidth() * resolution.x - 1e-6) <= maximumTexture &&
            std::ceil(inside->computeHeight() * resolution.y - 1e-6) <= maximumTexture)
            break;
        --level;
    }
    return level;
}

// Names the one source tile that holds everything the rectangle can show, when the deepest level
// is already coarser than the screen wants. Gives nothing when the covered part is empty, when a
// coarser level was chosen, or when the part crosses a tile border; getTile then takes the
// ordinary path.
std::optional<QuadtreeTileID> QuadtreeRasterOverlayTileProvider::magnifiedSource(const Rectangle &rectangle,
                                                                                 const glm::dvec2 &targetScreenPixels) const
{
    const std::optional<Rectangle> inside = rectangle.computeIntersection(getCoverageRectangle());
    if (!inside || !(inside->computeWidth() > 0.0) || !(inside->computeHeight() > 0.0))
        return std::nullopt;
    const uint32_t level = computeLevel(rectangle, targetScreenPixels);
    if (level != m_maximumLevel)
        return std::nullopt;
    // Magnified: the screen wants more texels than the deepest level has.
    const double sse = std::max(getOwner().getOptions().maximumScreenSpaceError, 1e-6);
    const glm::dvec2 resolution = resolutionAt(m_tilingScheme, level, m_imageWidth, m_imageHeight);
    if (!(targetScreenPixels.x / sse / rectangle.computeWidth() > resolution.x ||
          targetScreenPixels.y / sse / rectangle.computeHeight() > resolution.y))
        return std::nullopt;
    // Within one source tile of that level.
    const Rectangle &scheme = m_tilingScheme.getRectangle();
    const double tileWidth = scheme.computeWidth() / double(m_tilingScheme.getNumberOfXTilesAtLevel(level));
    const double tileHeight = scheme.computeHeight() / double(m_tilingScheme.getNumberOfYTilesAtLevel(level));
    // Pulls the edges inwards by a billionth of a tile, as loadTileImage does. A rectangle ending
    // exactly on a border would otherwise seem to reach into the next tile and not count as lying
    // within one.
    const double insetX = tileWidth * 1e-9, insetY = tileHeight * 1e-9;
    const double x0 = std::floor((inside->minimumX + insetX - scheme.minimumX) / tileWidth);
    const double x1 = std::floor((inside->maximumX - insetX - scheme.minimumX) / tileWidth);
    const double y0 = std::floor((inside->minimumY + insetY - scheme.minimumY) / tileHeight);
    const double y1 = std::floor((inside->maximumY - insetY - scheme.minimumY) / tileHeight);
    // The range is tested while the indices are still doubles, since converting a negative or too
    // large value to uint32_t would not give a usable index.
    if (x0 != x1 || y0 != y1 || x0 < 0.0 || y0 < 0.0 || x0 >= double(m_tilingScheme.getNumberOfXTilesAtLevel(level)) ||
        y0 >= double(m_tilingScheme.getNumberOfYTilesAtLevel(level)))
        return std::nullopt;
    return QuadtreeTileID(level, uint32_t(x0), uint32_t(y0));
}

// Rectangles magnified from the same source tile receive the same overlay tile, so deep zooming
// does not make a separate copy of the same texels for each. The tile returned therefore covers
// the source tile's rectangle, not the one asked for; callers must place it by its own rectangle.
std::shared_ptr<RasterOverlayTile> QuadtreeRasterOverlayTileProvider::getTile(const Rectangle &rectangle,
                                                                              const glm::dvec2 &targetScreenPixels)
{
    const std::optional<QuadtreeTileID> source = magnifiedSource(rectangle, targetScreenPixels);
    if (!source)
        return RasterOverlayTileProvider::getTile(rectangle, targetScreenPixels);
    // The map holds weak pointers, so it does not keep tiles alive. An entry that is new or whose
    // tile has gone fails the lock and is filled again below.
    std::weak_ptr<RasterOverlayTile> &shared = m_magnified[*source];
    if (std::shared_ptr<RasterOverlayTile> tile = shared.lock())
        return tile;
    // The source tile's own image, at its own texels: asked for the source
    // tile's rectangle at one texel per screen pixel.
    const double sse = std::max(getOwner().getOptions().maximumScreenSpaceError, 1e-6);
    std::shared_ptr<RasterOverlayTile> tile = RasterOverlayTileProvider::getTile(
        m_tilingScheme.tileToRectangle(*source), glm::dvec2(double(m_imageWidth) * sse, double(m_imageHeight) * sse));
    if (!tile)
        return RasterOverlayTileProvider::getTile(rectangle, targetScreenPixels);
    shared = tile;
    // Entries whose tile is gone are dropped once they outnumber the live.
    if (m_magnified.size() > 2 * m_magnifiedSweep) {
        // The sweep walks the whole map, so it runs only after real growth: with 100 entries left
        // over, the next one comes above 200. The new tile is still held by `tile` here and
        // survives.
        std::erase_if(m_magnified, [](const auto &entry) { return entry.second.expired(); });
        m_magnifiedSweep = std::max<size_t>(m_magnified.size(), 64);
    }
    return tile;
}

// Estimate of the memory a load needs: the source tiles decoded at full size plus what the base
// class counts for the result. Edges are not inset here, so a rectangle ending on a tile border
// counts one more column or row than is loaded.
int64_t QuadtreeRasterOverlayTileProvider::imageBytesFor(const RasterOverlayTile &tile) const
{
    const std::optional<Rectangle> inside = tile.getRectangle().computeIntersection(getCoverageRectangle());
    if (!inside)
        return 4;
    const uint32_t level = computeLevel(tile.getRectangle(), tile.getTargetScreenPixels());
    const Rectangle &scheme = m_tilingScheme.getRectangle();
    const double tileWidth = scheme.computeWidth() / double(m_tilingScheme.getNumberOfXTilesAtLevel(level));
    const double tileHeight = scheme.computeHeight() / double(m_tilingScheme.getNumberOfYTilesAtLevel(level));
    const double across = std::floor((inside->maximumX - scheme.minimumX) / tileWidth) -
                          std::floor((inside->minimumX - scheme.minimumX) / tileWidth) + 1.0;
    const double down = std::floor((inside->maximumY - scheme.minimumY) / tileHeight) -
                        std::floor((inside->minimumY - scheme.minimumY) / tileHeight) + 1.0;
    // Bounded per axis before the conversion to int64_t, so an extreme rectangle cannot overflow
    // the product.
    const double sources = std::clamp(across, 1.0, 4096.0) * std::clamp(down, 1.0, 4096.0);
    return int64_t(sources) * int64_t(m_imageWidth) * int64_t(m_imageHeight) * 4 + RasterOverlayTileProvider::imageBytesFor(tile);
}

// Counts only images that have finished loading; getCachedTileCount also includes entries still on
// their way. Both take the lock because load continuations change the cache.
int64_t QuadtreeRasterOverlayTileProvider::getCachedBytes() const
{
    std::lock_guard lock(m_cacheMutex);
    return m_cachedBytes;
}

size_t QuadtreeRasterOverlayTileProvider::getCachedTileCount() const
{
    std::lock_guard lock(m_cacheMutex);
    return m_cache.size();
}

// Returns the cached future or starts a load. Requests that come while a tile is still loading
// find its entry and wait on the same future. The returned future yields a result without an
// image, not an exception, when the source fails, so one bad tile does not reject the whole
// overlay tile.
SharedFuture<LoadedRasterOverlayImage> QuadtreeRasterOverlayTileProvider::getQuadtreeTile(const QuadtreeTileID &id)
{
    {
        std::lock_guard lock(m_cacheMutex);
        const auto found = m_cache.find(id);
        if (found != m_cache.end()) {
            // Moves the entry to the front, the most recently used end. splice relinks the list
            // node, so the iterator stored in the cache entry stays valid.
            m_uses.splice(m_uses.begin(), m_uses, found->second.use);
            return *found->second.future;
        }
    }
    const Rectangle rectangle = m_tilingScheme.tileToRectangle(id);
    // Started without holding the lock, as the source may take its time. An exception thrown
    // before a future exists is turned into a rejected one, so both kinds of failure go through
    // the handler below.
    Future<LoadedRasterOverlayImage> loading = [&] {
        try {
            return loadQuadtreeTileImage(id);
        } catch (...) {
            return getAsyncSystem().createRejectedFuture<LoadedRasterOverlayImage>(std::current_exception());
        }
    }();
    // A failure of the source becomes a tile without an image.
    SharedFuture<LoadedRasterOverlayImage> shared = std::move(loading)
                                                        .catchImmediately([rectangle](std::exception &&error) {
                                                            LoadedRasterOverlayImage failed;
                                                            failed.rectangle = rectangle;
                                                            failed.errors.push_back(error.what());
                                                            return failed;
                                                        })
                                                        .share();
    {
        // The entry must exist before the continuation below is attached: that one looks it up by
        // id and would otherwise leave a finished tile uncounted, or a failed one in the cache.
        std::lock_guard lock(m_cacheMutex);
        m_uses.push_front(id);
        CacheEntry entry;
        entry.future = shared;
        entry.use = m_uses.begin();
        m_cache.emplace(id, std::move(entry));
    }
    // A weak pointer, so that this continuation does not keep the provider alive; if the provider
    // is gone there is no cache left to update.
    std::weak_ptr<RasterOverlayTileProvider> weak = weak_from_this();
    // Attached after the lock above is released, because with a future that is already complete
    // the continuation may run right here, and it takes the same mutex.
    shared.thenImmediately([weak, id](const LoadedRasterOverlayImage &loaded) {
        const auto self = std::static_pointer_cast<QuadtreeRasterOverlayTileProvider>(weak.lock());
        if (!self)
            return;
        std::lock_guard lock(self->m_cacheMutex);
        const auto found = self->m_cache.find(id);
        if (found == self->m_cache.end() || found->second.complete)
            return;
        if (!loaded.image) {
            // Not kept: a later overlay tile asks the source again.
            self->m_uses.erase(found->second.use);
            self->m_cache.erase(found);
            return;
        }
        // Only from here on may trimCache drop the entry, as its bytes are now part of the total.
        found->second.complete = true;
        found->second.bytes = int64_t(loaded.image->pixelData.size());
        self->m_cachedBytes += found->second.bytes;
        self->trimCache();
    });
    return shared;
}

// Drops finished tiles from the least recently used end until the total fits the budget. The
// caller must hold m_cacheMutex. Tiles still loading are passed over: they count no bytes yet, and
// their continuation needs the entry. If 12 MB are held against a budget of 10 MB and the oldest
// finished tile has 6 MB, dropping that one is enough.
void QuadtreeRasterOverlayTileProvider::trimCache()
{
    const int64_t budget = getOwner().getOptions().subTileCacheBytes;
    auto it = m_uses.end();
    while (m_cachedBytes > budget && it != m_uses.begin()) {
        --it;
        const auto found = m_cache.find(*it);
        if (found == m_cache.end() || !found->second.complete)
            continue;
        m_cachedBytes -= found->second.bytes;
        m_cache.erase(found);
        // erase gives the element after the removed one, and the decrement at the top of the loop
        // then moves to the next more recently used entry.
        it = m_uses.erase(it);
    }
}

// Runs in two stages: here the source tiles are chosen and requested and the sizes settled, then a
// worker puts the image together once all sources have arrived. The result covers only the part of
// the tile inside the coverage, and its rectangle says so.
Future<LoadedRasterOverlayImage> QuadtreeRasterOverlayTileProvider::loadTileImage(const RasterOverlayTile &tile)
{
    const std::optional<Rectangle> inside = tile.getRectangle().computeIntersection(getCoverageRectangle());
    if (!inside || inside->computeWidth() <= 0.0 || inside->computeHeight() <= 0.0) {
        // No overlap with the coverage is not a failure: the result has neither image nor errors.
        LoadedRasterOverlayImage nothing;
        nothing.rectangle = tile.getRectangle();
        return getAsyncSystem().createResolvedFuture(std::move(nothing));
    }
    const Rectangle rectangle = *inside;
    // Uses the whole tile's rectangle, not the covered part, because the target pixels belong to
    // the whole tile.
    const uint32_t level = computeLevel(tile.getRectangle(), tile.getTargetScreenPixels());

    const Rectangle &scheme = m_tilingScheme.getRectangle();
    const double tileWidth = scheme.computeWidth() / double(m_tilingScheme.getNumberOfXTilesAtLevel(level));
    const double tileHeight = scheme.computeHeight() / double(m_tilingScheme.getNumberOfYTilesAtLevel(level));
    const int64_t lastX = int64_t(m_tilingScheme.getNumberOfXTilesAtLevel(level)) - 1;
    const int64_t lastY = int64_t(m_tilingScheme.getNumberOfYTilesAtLevel(level)) - 1;
    const auto column = [&](double x) {
        return std::clamp(int64_t(std::floor((x - scheme.minimumX) / tileWidth)), int64_t(0), lastX);
    };
    const auto row = [&](double y) {
        return std::clamp(int64_t(std::floor((y - scheme.minimumY) / tileHeight)), int64_t(0), lastY);
    };
    // Edges that fall on a tile boundary do not pull in the next tile.
    const double insetX = tileWidth * 1e-9;
    const double insetY = tileHeight * 1e-9;
    const int64_t x0 = column(rectangle.minimumX + insetX), x1 = column(rectangle.maximumX - insetX);
    const int64_t y0 = row(rectangle.minimumY + insetY), y1 = row(rectangle.maximumY - insetY);

    struct Source {
        QuadtreeTileID id;
        SharedFuture<LoadedRasterOverlayImage> future;
    };
    auto sources = std::make_shared<std::vector<Source>>();
    std::vector<SharedFuture<LoadedRasterOverlayImage>> waits;
    // The order matters: rows from the south, columns from the west within each. The worker relies
    // on it, taking the first source as the south-west corner and finding a source at row *
    // columns + column.
    for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) {
            const QuadtreeTileID id(level, uint32_t(x), uint32_t(y));
            SharedFuture<LoadedRasterOverlayImage> future = getQuadtreeTile(id);
            waits.push_back(future);
            sources->push_back({id, std::move(future)});
        }
    }

    const glm::dvec2 resolution = resolutionAt(m_tilingScheme, level, m_imageWidth, m_imageHeight);
    const int32_t maximumTexture = std::max(1, getOwner().getOptions().maximumTextureSize);
    const int32_t width = texelsFor(rectangle.computeWidth(), resolution.x, maximumTexture);
    const int32_t height = texelsFor(rectangle.computeHeight(), resolution.y, maximumTexture);
    // The level's texels may come to twice the screen's on a side: the
    // image is brought down to what the part of the tile inside the
    // coverage covers on screen.
    const double sse = std::max(getOwner().getOptions().maximumScreenSpaceError, 1e-6);
    const glm::dvec2 &target = tile.getTargetScreenPixels();
    // Texels the covered share takes up on screen, used only when fewer than the level provides.
    // With 400 pixels, an error of 1 and a share of 0.5 it wants 200: of 300 texels 200 remain,
    // while 150 stay 150, since enlarging would add no detail.
    const auto shown = [&](double pixels, double share, int32_t texels) {
        const double wanted = std::ceil(pixels / sse * share - 1e-6);
        return std::isfinite(wanted) && wanted >= 1.0 && wanted < double(texels) ? int32_t(wanted) : texels;
    };
    const int32_t shownWidth =
        shown(target.x, rectangle.computeWidth() / std::max(tile.getRectangle().computeWidth(), 1e-300), width);
    const int32_t shownHeight =
        shown(target.y, rectangle.computeHeight() / std::max(tile.getRectangle().computeHeight(), 1e-300), height);
    // A copy for the worker, since `scheme` above refers into the provider, which the worker does
    // not keep alive.
    const QuadtreeTilingScheme scheme2 = m_tilingScheme;

    // These futures only signal completion. The images are read later through `sources`, so they
    // need not be copied.
    std::vector<Future<void>> done;
    done.reserve(waits.size());
    for (auto &wait : waits)
        done.push_back(wait.thenImmediately([](const LoadedRasterOverlayImage &) {}));
    return getAsyncSystem()
        .all(std::move(done))
        .thenInWorkerThread([sources, rectangle, width, height, shownWidth, shownHeight, scheme2, x0, y0, x1]() {
            LoadedRasterOverlayImage result;
            result.rectangle = rectangle;
            const int64_t columns = x1 - x0 + 1;
            std::vector<const LoadedRasterOverlayImage *> images(sources->size(), nullptr);
            std::vector<Rectangle> rectangles(sources->size());
            bool any = false;
            for (size_t i = 0; i < sources->size(); ++i) {
                // Does not block, as the worker starts after all sources are done. The reference
                // stays valid because the lambda holds `sources`, and with it the futures; the
                // pointers in `images` depend on this.
                const LoadedRasterOverlayImage &loaded = (*sources)[i].future.wait();
                rectangles[i] = scheme2.tileToRectangle((*sources)[i].id);
                for (const Credit &credit : loaded.credits)
                    if (std::find(result.credits.begin(), result.credits.end(), credit) == result.credits.end())
                        result.credits.push_back(credit);
                result.moreDetailAvailable = result.moreDetailAvailable || loaded.moreDetailAvailable;
                // A missing or unsuitable image leaves a null pointer, which becomes a transparent
                // area. A single usable source is enough for a result; the first error of each
                // failed one is passed on as a warning.
                if (loaded.image && isRgba8(*loaded.image)) {
                    images[i] = &loaded;
                    any = true;
                } else if (!loaded.errors.empty()) {
                    result.warnings.push_back(loaded.errors.front());
                }
            }
            if (!any) {
                // With no usable source there is no image, so the collected warnings become the
                // errors.
                result.errors = std::move(result.warnings);
                result.warnings.clear();
                if (result.errors.empty())
                    result.errors.push_back("no source tile of this overlay tile could be loaded");
                return result;
            }

            const double tileWidth = rectangles[0].computeWidth();
            const double tileHeight = rectangles[0].computeHeight();
            const int64_t rows = int64_t(sources->size()) / columns;
            // Which source column and texel each column of the level's image
            // reads, once for all rows; the same for rows. Every source tile of
            // a level has the same size, so a texel index depends on the
            // position alone.
            std::vector<int64_t> sourceColumns(static_cast<size_t>(width)), sourceRows(static_cast<size_t>(height));
            std::vector<double> fractionsX(static_cast<size_t>(width)), fractionsY(static_cast<size_t>(height));
            for (int32_t i = 0; i < width; ++i) {
                // Samples at texel centres, hence the half. A position 1.25 tiles from the western
                // edge gives source column 1 and fraction 0.25, which is texel 64 of a 256 texel
                // wide source.
                const double x = rectangle.minimumX + (i + 0.5) / width * rectangle.computeWidth();
                const double at = (x - rectangles[0].minimumX) / tileWidth;
                sourceColumns[size_t(i)] = std::clamp(int64_t(std::floor(at)), int64_t(0), columns - 1);
                fractionsX[size_t(i)] = at - double(sourceColumns[size_t(i)]);
            }
            for (int32_t j = 0; j < height; ++j) {
                // Counts down from the northern edge, because image rows run from the top while y
                // grows northwards.
                const double y = rectangle.maximumY - (j + 0.5) / height * rectangle.computeHeight();
                // Source rows count from the south, as the tiling does.
                const double at = (y - rectangles[0].minimumY) / tileHeight;
                sourceRows[size_t(j)] = std::clamp(int64_t(std::floor(at)), int64_t(0), rows - 1);
                // Turned round for the same reason: a point a quarter of the way up its tile has
                // fraction 0.75, so row 192 of 256.
                fractionsY[size_t(j)] = 1.0 - (at - double(sourceRows[size_t(j)])); // from the tile's northern edge
            }
            // The source texel of each column and row, worked out once for
            // sources of the first one's size (sources of another size,
            // should there be any, have theirs worked out texel by texel).
            const ImageAsset &usual =
                *(*std::find_if(images.begin(), images.end(), [](const auto *image) { return image; }))->image;
            // `side` is the source image's own size, so sources that differ from the usual size
            // still map onto their full tile. The clamp catches fractions that rounding brings to
            // 1 or just below 0.
            const auto texelX = [&](int32_t i, int32_t side) {
                return std::clamp(int32_t(std::floor(fractionsX[size_t(i)] * side)), 0, side - 1);
            };
            const auto texelY = [&](int32_t j, int32_t side) {
                return std::clamp(int32_t(std::floor(fractionsY[size_t(j)] * side)), 0, side - 1);
            };
            std::vector<int32_t> usualX(static_cast<size_t>(width));
            for (int32_t i = 0; i < width; ++i)
                usualX[size_t(i)] = texelX(i, usual.width);
            // Row `j` of the level's image, transparent where no source has one.
            const auto levelRow = [&](int32_t j, uint8_t *target) {
                // shrinkRows hands in the same buffer for each row, so the previous row's texels
                // must be cleared where a source is missing.
                std::memset(target, 0, size_t(width) * 4);
                const int64_t sourceRow = sourceRows[size_t(j)];
                const int32_t usualY = texelY(j, usual.height);
                const LoadedRasterOverlayImage *const *rowImages = images.data() + size_t(sourceRow * columns);
                for (int32_t i = 0; i < width; ++i) {
                    const LoadedRasterOverlayImage *source = rowImages[sourceColumns[size_t(i)]];
                    if (!source)
                        continue;
                    const ImageAsset &image = *source->image;
                    const bool same = image.width == usual.width && image.height == usual.height;
                    const int32_t sx = same ? usualX[size_t(i)] : texelX(i, image.width);
                    const int32_t sy = same ? usualY : texelY(j, image.height);
                    // Takes the nearest source texel without blending. When the sizes match the
                    // level, this copies the source texels one to one.
                    std::memcpy(target + size_t(i) * 4, &image.pixelData[(size_t(sy) * size_t(image.width) + size_t(sx)) * 4], 4);
                }
            };
            ImageAsset out;
            out.width = shownWidth;
            out.height = shownHeight;
            out.pixelData.resize(size_t(shownWidth) * size_t(shownHeight) * 4);
            auto *pixels = reinterpret_cast<uint8_t *>(out.pixelData.data());
            // At equal sizes the rows go straight into the output. Otherwise shrinkRows calls
            // levelRow for one row at a time; an axis whose size does not change passes through it
            // with single taps of weight 1.
            if (shownWidth == width && shownHeight == height) {
                for (int32_t j = 0; j < height; ++j)
                    levelRow(j, pixels + size_t(j) * size_t(width) * 4);
            } else {
                // Brought down as it is made: the level's rows are made one at a
                // time, never the whole image at the level's size.
                shrinkRows(width, height, shownWidth, shownHeight, levelRow, pixels);
            }
            result.image = std::move(out);
            return result;
        });
}

} // namespace vesk::map::tiles
