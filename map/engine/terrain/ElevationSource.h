#pragma once

#include "base/GeoBox.h"
#include "map/engine/archives/TileArchive.h"
#include "map/engine/terrain/HeightTile.h"
#include "map/tiles/async/AsyncSystem.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::map::engine {

struct EngineServices;

// One digital elevation model published as terrain-RGB image tiles, reached
// through a {z}/{x}/{y} URL template or a local tile archive. It fetches,
// decodes and caches height tiles, over-zooms beyond its deepest level and
// falls back to coarser tiles where a tile is missing. Always owned through
// std::shared_ptr (made by its factories).
class ElevationSource : public std::enable_shared_from_this<ElevationSource> {
public:
    // The area a source covers, in degrees.
    using Bounds = base::GeoBox;

    // The decoded tiles a source keeps: at most kMaxCachedTiles tiles and
    // kMaxCachedBytes of heights (a tile of 256 pixels a side holds 256 KiB,
    // one of 512 1 MiB, the largest taken 4 MiB), least recently used let go
    // first. Loads in flight decode on the engine's workers, one image each.
    static constexpr std::size_t kMaxCachedTiles = 384;
    static constexpr std::size_t kMaxCachedBytes = std::size_t(96) << 20;
    // Deepest zoom level a source addresses; archives cannot address deeper
    // tiles, and a damaged archive's zoom range is kept within it.
    static constexpr int32_t kMaxZoomLevel = 31;

    // A template source: a local folder path becomes a "file:" URL; the zoom
    // range is made 0 ≤ minZoom ≤ maxZoom ≤ 31; no bounds.
    // `services` are the engine's: its accessor fetches the tiles and its
    // workers decode them. Both factories throw std::invalid_argument
    // without them.
    static std::shared_ptr<ElevationSource> fromTemplate(const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                                                         ElevationEncoding encoding,
                                                         std::shared_ptr<const EngineServices> services);
    // An archive source with the archive's zoom range and, when they make a
    // box (west < east, south < north), its bounds.
    static std::shared_ptr<ElevationSource> fromArchive(std::shared_ptr<TileArchive> archive, ElevationEncoding encoding,
                                                        std::shared_ptr<const EngineServices> services);

    // The height tile for `id` (over-zoomed or replaced by the nearest coarser
    // tile that exists); null when no tile down to minZoom has data. Never
    // fails.
    vesk::map::tiles::Future<std::shared_ptr<const HeightTile>> fetch(const HeightTileId &id);

    // Told, on a worker, of each tile the source has but cannot use, in one
    // sentence naming the tile and why (too large, not a terrain-RGB image);
    // such a tile counts as missing.
    void setRefusalHandler(std::function<void(const std::string &)> handler);

    bool covers(double lat, double lon) const;
    int zoomForResolution(double lat, double metresPerPixel) const;
    int pendingLoads() const;

    const std::string &urlTemplate() const { return m_urlTemplate; }
    const std::shared_ptr<TileArchive> &archive() const { return m_archive; }
    ElevationEncoding encoding() const { return m_encoding; }
    int32_t minZoom() const { return m_minZoom; }
    int32_t maxZoom() const { return m_maxZoom; }
    const std::optional<Bounds> &bounds() const { return m_bounds; }

private:
    struct Token {};

public:
    ElevationSource(Token, std::string urlTemplate, std::shared_ptr<TileArchive> archive, ElevationEncoding encoding,
                    int32_t minZoom, int32_t maxZoom, std::optional<Bounds> bounds);

private:
    vesk::map::tiles::Future<std::shared_ptr<const HeightTile>> fallbackFetch(const HeightTileId &id);
    vesk::map::tiles::SharedFuture<std::shared_ptr<const HeightTile>> cachedTile(const HeightTileId &id);
    vesk::map::tiles::Future<std::shared_ptr<const HeightTile>> load(const HeightTileId &id, uint64_t loadNumber);

    std::string m_urlTemplate;
    std::shared_ptr<TileArchive> m_archive;
    ElevationEncoding m_encoding = kTerrariumEncoding;
    int32_t m_minZoom = 0;
    int32_t m_maxZoom = 0;
    std::optional<Bounds> m_bounds;
    // Decoded tiles, the most recently used first; bounded as above.
    // Shared with loads still running after the source is gone.
    struct Cache;
    std::shared_ptr<Cache> m_cache;
    std::shared_ptr<const EngineServices> m_services;

    const EngineServices &services() const;
    // The engine's clock (the host health's), for retry times.
    std::chrono::steady_clock::time_point now() const;
};

// The elevation sources of the map in layer order; the last one lies on top
// and is asked first. Immutable once built; replaced as a whole.
struct ElevationStack {
    std::vector<std::shared_ptr<ElevationSource>> sources;

    int pendingLoads() const;
};

} // namespace vesk::map::engine
