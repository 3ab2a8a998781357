#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/assets/IAssetAccessor.h"
#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/tileset/Tile.h"
#include "map/tiles/tileset/TileLoadResult.h"

#include <memory>
#include <spdlog/logger.h>
#include <vector>

namespace vesk::map::tiles {

// What a loader is given to load one tile. `tile` may be read only during
// the loadTileContent call (on the main thread): copy what the load needs.
struct TileLoadInput {
    const Tile &tile;
    AsyncSystem asyncSystem;
    std::shared_ptr<IAssetAccessor> pAssetAccessor;
    std::shared_ptr<spdlog::logger> pLogger;
    std::vector<THeader> requestHeaders;
    Ellipsoid ellipsoid = Ellipsoid::WGS84;
};

// The children a loader makes for a tile. Failed (or no children) makes
// the tile a leaf; RetryLater asks again in a later frame.
struct TileChildrenResult {
    std::vector<Tile> children;
    TileLoadResultState state = TileLoadResultState::Success;
};

// Makes the content and children of the tiles of one tileset. A loader
// must stay usable until the tileset that owns it is destroyed; the
// tileset waits for every load it started before it destroys the loader.
class TilesetContentLoader {
public:
    virtual ~TilesetContentLoader() = default;

    // Called on the main thread; the future may complete on any thread.
    // A rejected future counts as a failed load.
    virtual Future<TileLoadResult> loadTileContent(const TileLoadInput &input) = 0;
    // Called on the main thread when selection wants to refine the tile.
    virtual TileChildrenResult createTileChildren(const Tile &tile, const Ellipsoid &ellipsoid = Ellipsoid::WGS84) = 0;
};

} // namespace vesk::map::tiles
