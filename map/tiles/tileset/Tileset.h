#pragma once

#include "map/tiles/raster/RasterOverlayCollection.h"
#include "map/tiles/tileset/Tile.h"
#include "map/tiles/tileset/TilesetContentLoader.h"
#include "map/tiles/tileset/TilesetExternals.h"
#include "map/tiles/tileset/TilesetOptions.h"
#include "map/tiles/tileset/ViewState.h"
#include "map/tiles/tileset/ViewUpdateResult.h"

#include <functional>
#include <memory>
#include <vector>

namespace vesk::map::tiles {

struct TilesetInternals;

// A tree of tiles that streams in as views need them. Selection per view:
// a tile is refined while its screen-space error exceeds the options'
// maximum; tiles outside the view's sides and tiles an excluder vetoes
// are skipped; loads start nearest-first up to the simultaneous-load limit;
// loaded content is prepared for the renderer on a worker, then on the
// main thread within the time limit; content beyond the byte budget is
// unloaded least recently used first. The tree holds the tiles visited in
// the last TilesetOptions::idleChildrenFrames frames (plus up to 32 frames
// until the next sweep) and the ancestors of tiles holding content, a load
// or overlay images, with their siblings: the children a loader made for a
// tile are let go when neither holds, and made again when needed. Every
// operation runs on the main thread (the one that dispatches the async
// system's main-thread tasks).
class Tileset {
public:
    // `root` (made by the loader's owner) becomes the tree's root.
    Tileset(const TilesetExternals &externals, std::unique_ptr<TilesetContentLoader> loader, std::unique_ptr<Tile> root,
            const TilesetOptions &options = {});
    // Waits for the loads in flight (dispatching main-thread tasks while it
    // waits), then releases every tile's renderer resources.
    ~Tileset();
    Tileset(const Tileset &) = delete;
    Tileset &operator=(const Tileset &) = delete;

    // Selects the tiles for the views (one or more cameras), starts loads,
    // prepares finished loads, unloads over budget. The result stays valid
    // until the next call.
    const ViewUpdateResult &updateView(const std::vector<ViewState> &frustums, float deltaTime = 0.0f);

    Tile *getRootTile();
    const Tile *getRootTile() const;
    // Changes take effect in the next updateView.
    TilesetOptions &getOptions();
    const TilesetOptions &getOptions() const;
    const TilesetExternals &getExternals() const;
    const AsyncSystem &getAsyncSystem() const;
    TilesetContentLoader *getLoader() const;

    // The overlays draped over the tiles; their images are mapped onto each
    // drawn tile in updateView and detached before a tile's content goes.
    RasterOverlayCollection &getOverlays();
    const RasterOverlayCollection &getOverlays() const;

    // Percentage 0 .. 100 of the last selection's wanted tiles that are
    // loaded.
    float computeLoadProgress() const;
    int32_t getNumberOfTilesLoaded() const;
    // The nodes of the tree, loaded or not.
    int64_t getNumberOfTiles() const;
    // Loads started and not yet finished on the main thread.
    int32_t getNumberOfTilesLoading() const;
    // Bytes of loaded content, each tile counted by Tile::computeByteSize as
    // its content was loaded, before the renderer took its arrays.
    int64_t getTotalDataBytes() const;
    // Every tile whose content is Done, least recently used first.
    void forEachLoadedTile(const std::function<void(Tile &)> &callback);

private:
    std::unique_ptr<TilesetInternals> m_internals;
};

} // namespace vesk::map::tiles
