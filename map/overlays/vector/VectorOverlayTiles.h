#pragma once

// The vector basemap overlay's tile work: the small cache of over-zoomed
// source tiles and the step that turns a painted tile into the overlay
// image.

#include "map/overlays/vector/VectorTilePainter.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::map::overlays {

// Source tiles fetched for over-zoomed output tiles, most recently used
// first, at most kCapacity entries. Thread-safe; the bytes handed out are
// immutable and stay valid after eviction.
class VectorSourceCache {
public:
    static constexpr size_t kCapacity = 96;
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // "z/x/y" with rows from the north.
    static std::string key(int32_t z, int64_t x, int64_t y);

    // The entry's bytes (and it becomes the most recently used), or null.
    Bytes lookup(const std::string &key);
    void store(const std::string &key, Bytes bytes);
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::list<std::pair<std::string, Bytes>> m_entries;
    std::unordered_map<std::string, std::list<std::pair<std::string, Bytes>>::iterator> m_index;
};

// A painted tile as the overlay image: the full image when it has pixels;
// otherwise a 1 × 1 tile of the style's background (with the flag as
// computed), or a transparent 1 × 1 tile that reports no more detail.
vesk::map::tiles::LoadedRasterOverlayImage finishVectorTile(const PaintedTile &painted,
                                                            const vesk::map::tiles::Rectangle &rectangle,
                                                            bool moreDetailAvailable, const vesk::style::VectorStyle &style);

} // namespace vesk::map::overlays
