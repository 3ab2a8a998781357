#pragma once

// One read-only PMTiles archive of vector tiles on local disk, read tile by
// tile on the calling thread: the header and root directory are checked once
// at open, the directories are walked by the engine's PMTiles reader, and
// decoded tiles are kept in a small cache. Tiles found absent or unreadable
// are remembered and never read again.
//
// Limits: an archive shorter than 16,384 bytes, whose header is not a
// PMTiles version 3 header, whose zooms lie outside 0 … 26 or whose minimum
// is above its maximum, or whose root directory does not end within the
// first 16,384 bytes or inflates past 8 MiB or 1,000,000 entries, is not
// opened. Leaf directories follow the engine reader's limits (three levels
// of leaves below the root, so at most four directories for one tile);
// tiles are stored and inflate to at most 16 MiB; at most 121 decoded tiles
// are held (the cache is emptied when a tile is to be stored while it holds
// more than 120). Used by one thread at a time.

#include "base/GeoBox.h"
#include "map/engine/EngineFwd.h"
#include "style/VectorTileDecoder.h"
#include "style/pmtiles/PmTilesHeader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vesk::app::reference {

class OverlayArchive {
public:
    // A tile: column 0 at longitude -180, row 0 at the northern edge.
    struct TileKey {
        std::int32_t zoom = 0, column = 0, row = 0;
        friend auto operator<=>(const TileKey &, const TileKey &) = default;
    };

    // The tiles around a view, nearest the centre first, and the view's zoom.
    struct TileWindow {
        int viewZoom = 0;
        std::vector<TileKey> tiles;
    };

    static constexpr std::uint64_t kHeadBytes = 16384;
    static constexpr std::size_t kMaxCachedTiles = 120;

    OverlayArchive();
    ~OverlayArchive();
    OverlayArchive(const OverlayArchive &) = delete;
    OverlayArchive &operator=(const OverlayArchive &) = delete;

    // Opens the archive at `path` read-only and reads its header and root
    // directory; the result is the new validity. An archive is opened once.
    bool open(const QString &path);

    // `length` bytes at `offset`; empty when the file is not open, the seek
    // fails or fewer bytes come back. Lengths above 64 MiB are refused.
    std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t length);

    // The decoded tile, or null when the archive has no readable tile there.
    // The pointer stays good only until the next call.
    const vesk::style::TileLayers *tile(const TileKey &key);

    bool isValid() const { return m_valid; }
    int minZoom() const { return m_valid ? m_header.minZoom : 0; }
    int maxZoom() const { return m_valid ? m_header.maxZoom : 0; }

    std::size_t cachedTileCount() const { return m_tiles.size(); }
    bool isMissing(const TileKey &key) const { return m_missing.count(key) > 0; }

    // The tiles of this archive around a view: `metresPerPixel` at the view
    // centre, the camera target (`lat`, `lon`), the visible ground `box`.
    // The view zoom is floor(log2(cos(lat) × 156543.03392 / metresPerPixel))
    // clamped to 0 … 22; tiles are of that zoom plus `zoomOffset`, held within
    // the archive's zooms; of the tiles the box covers the `limit` nearest the
    // centre are kept. Empty when metresPerPixel is not above 0 or there is
    // no box. A box of more than 65,536 tiles (a deep minimum zoom) is only
    // searched within 2 × limit columns and rows of the centre.
    std::optional<TileWindow> tileWindow(double metresPerPixel, double lat, double lon, const std::optional<base::GeoBox> &box,
                                         int zoomOffset, std::size_t limit) const;

private:
    const vesk::style::TileLayers *readTile(const TileKey &key);

    QFile m_file;
    vesk::style::Header m_header;
    bool m_valid = false;
    std::shared_ptr<vesk::map::engine::PmTilesArchive> m_reader;
    std::map<TileKey, vesk::style::TileLayers> m_tiles;
    std::set<TileKey> m_missing;
};

} // namespace vesk::app::reference
