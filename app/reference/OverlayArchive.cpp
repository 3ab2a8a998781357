/*
 * Serves decoded vector tiles from a local PMTiles file and works out which tiles a view needs.
 * open() has to succeed first: it checks the head of the file, then sets the header, the reader
 * and the valid flag together. tile() answers from the cache or the set of missing keys, and
 * otherwise has readTile() fetch, decompress and decode. tileWindow() reads no tiles; it uses the
 * archive's zoom range to list keys that the caller then passes to tile().
 */
#include "app/reference/OverlayArchive.h"

#include "app/reference/RangeArchive.h"
#include "base/WebMercator.h"
#include "map/engine/archives/PmTilesArchive.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kMaxRead = std::uint64_t(64) << 20;
constexpr std::int64_t kMaxListedTiles = 65536;

} // namespace

OverlayArchive::OverlayArchive() = default;

OverlayArchive::~OverlayArchive() = default;

// Once the file itself has been opened, later calls ignore `path` and return the first outcome,
// even if the checks failed. Only a file that could not be opened can be tried again.
bool OverlayArchive::open(const QString &path)
{
    if (m_file.isOpen())
        return m_valid;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const auto head = readAt(0, kHeadBytes);
    if (!head)
        return false;
    const auto header = RangeArchive::usableHeader(*head);
    if (!header)
        return false;
    // The root is only checked here; the reader walks it and the leaves.
    if (!RangeArchive::readDirectory(head->mid(qsizetype(header->rootOffset), qsizetype(header->rootLength)),
                                     header->internalCompression))
        return false;
    std::optional<std::shared_ptr<vesk::map::engine::PmTilesArchive>> reader =
        vesk::map::engine::PmTilesArchive::open(path.toStdString()).takeValue();
    if (!reader || !*reader)
        return false;
    // Assigned after every check has passed, so a failed open leaves the zoom range at 0 and
    // tile() returning null.
    m_header = *header;
    m_reader = std::move(*reader);
    m_valid = true;
    return true;
}

std::optional<QByteArray> OverlayArchive::readAt(std::uint64_t offset, std::uint64_t length)
{
    // The offset test keeps the cast to qint64 below from turning negative.
    if (!m_file.isOpen() || length > kMaxRead || offset > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    if (!m_file.seek(qint64(offset)))
        return std::nullopt;
    QByteArray bytes = m_file.read(qint64(length));
    if (std::uint64_t(bytes.size()) != length)
        return std::nullopt;
    return bytes;
}

const vesk::style::TileLayers *OverlayArchive::tile(const TileKey &key)
{
    if (const auto cached = m_tiles.find(key); cached != m_tiles.end())
        return &cached->second;
    // A key is not marked missing while the archive is invalid, so asking before open() does not
    // block the tile afterwards.
    if (m_missing.count(key) || !m_valid)
        return nullptr;
    const vesk::style::TileLayers *found = readTile(key);
    if (!found)
        m_missing.insert(key);
    return found;
}

const vesk::style::TileLayers *OverlayArchive::readTile(const TileKey &key)
{
    // The zoom is tested first because a negative or too large shift would be undefined. At zoom 3
    // columns and rows run from 0 to 7.
    if (key.zoom < 0 || key.zoom > vesk::style::kMaxTileIdZoom || key.column < 0 || key.row < 0 ||
        key.column >= (std::int64_t(1) << key.zoom) || key.row >= (std::int64_t(1) << key.zoom))
        return nullptr;
    const auto stored =
        m_reader->getStoredTile(key.zoom, std::uint32_t(key.column), std::uint32_t(key.row), RangeArchive::kMaxTileBytes);
    if (!stored)
        return nullptr;
    const auto plain = vesk::style::decompressTile({reinterpret_cast<const char *>(stored->data()), stored->size()},
                                                   m_header.tileCompression, RangeArchive::kMaxTileBytes);
    if (!plain)
        return nullptr;
    auto layers = vesk::style::decodeVectorTile(std::span(reinterpret_cast<const std::uint8_t *>(plain->data()), plain->size()),
                                                key.zoom, key.column, key.row);
    if (!layers)
        return nullptr;
    // Emptied before the insert, so the pointer returned below refers to the new entry; pointers
    // from earlier calls dangle from here on.
    if (m_tiles.size() > kMaxCachedTiles)
        m_tiles.clear();
    return &m_tiles.insert_or_assign(key, std::move(*layers)).first->second;
}

std::optional<OverlayArchive::TileWindow> OverlayArchive::tileWindow(double metresPerPixel, double lat, double lon,
                                                                     const std::optional<base::GeoBox> &box, int zoomOffset,
                                                                     std::size_t limit) const
{
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(metresPerPixel > 0.0) || !box)
        return std::nullopt;
    // At the equator 1,000 m per pixel gives log2(156.5) = 7.29, so zoom 7; at latitude 60 the
    // cosine halves the ratio and the result is 6.
    const double level = std::floor(std::log2(std::cos(lat * kPi / 180.0) * 156543.03392 / metresPerPixel));
    TileWindow window;
    // NaN is caught before the cast, since clamp would pass it through and converting it to int is
    // undefined.
    window.viewZoom = std::isnan(level) ? 0 : int(std::clamp(level, 0.0, 22.0));
    const int wanted = window.viewZoom + zoomOffset;
    // With view zoom 5 and offset -1 the wanted zoom is 4; an archive of zooms 0 to 3 gives 3, one
    // of 6 to 10 gives 6.
    const int z = wanted > maxZoom() ? maxZoom() : std::max(wanted, minZoom());
    const std::int64_t last = (std::int64_t(1) << z) - 1;
    const auto clampTo = [last](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, last); };
    std::int64_t x0 = clampTo(base::lonToTileX(box->west, z));
    std::int64_t x1 = clampTo(base::lonToTileX(box->east, z));
    std::int64_t y0 = clampTo(base::latToTileY(box->north, z));
    std::int64_t y1 = clampTo(base::latToTileY(box->south, z));
    const double n = double(std::int64_t(1) << z);
    const double cx = (lon + 180.0) / 360.0 * n;
    // The row is whole, so half is added to measure from the middle of the centre's row, whereas
    // cx keeps its fraction.
    const double cy = double(base::latToTileY(lat, z)) + 0.5;
    // The order tests matter because two negative spans would multiply to a positive count. With a
    // limit of 24 the reach below is 49, which leaves at most 99 × 99 = 9,801 tiles to list.
    if (x1 >= x0 && y1 >= y0 && (x1 - x0 + 1) * (y1 - y0 + 1) > kMaxListedTiles) {
        // Only tiles this near the centre can be among the nearest `limit`.
        const std::int64_t reach = 2 * std::int64_t(std::min<std::size_t>(limit, 1 << 14)) + 1;
        // Clamped as a double first, because a value out of range must not be cast to an integer.
        const std::int64_t ix = clampTo(std::int64_t(std::clamp(std::floor(cx), 0.0, double(last))));
        const std::int64_t iy = clampTo(std::int64_t(std::clamp(std::floor(cy), 0.0, double(last))));
        x0 = std::max(x0, ix - reach), x1 = std::min(x1, ix + reach);
        y0 = std::max(y0, iy - reach), y1 = std::min(y1, iy + reach);
    }
    for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y)
            window.tiles.push_back({z, std::int32_t(x), std::int32_t(y)});
    const auto distance = [&](const TileKey &t) { return std::hypot(t.column + 0.5 - cx, t.row + 0.5 - cy); };
    const std::size_t keep = std::min(window.tiles.size(), limit);
    // Only the first `keep` tiles are put in order. Ties in distance fall back to the key, so the
    // same view gives the same tiles in the same order.
    std::partial_sort(window.tiles.begin(), window.tiles.begin() + std::ptrdiff_t(keep), window.tiles.end(),
                      [&](const TileKey &a, const TileKey &b) {
                          const double da = distance(a), db = distance(b);
                          return da < db || (da == db && a < b);
                      });
    window.tiles.resize(keep);
    return window;
}

} // namespace vesk::app::reference
