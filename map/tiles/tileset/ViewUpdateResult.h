#pragma once

#include <cstdint>
#include <vector>

namespace vesk::map::tiles {

class Tile;

// What one Tileset::updateView chose and found. The tile pointers stay
// valid until the next updateView or the tileset's destruction.
struct ViewUpdateResult {
    // Tiles to draw this frame, each renderable.
    std::vector<Tile *> tilesToRenderThisFrame;
    // Tiles drawn in the previous frame but not in this one.
    std::vector<Tile *> tilesFadingOut;

    uint32_t tilesVisited = 0;
    uint32_t culledTilesVisited = 0;
    uint32_t tilesCulled = 0;
    uint32_t tilesExcluded = 0;
    uint32_t maxDepthVisited = 0;
    // Loads waiting for a worker or started and not finished.
    int32_t workerThreadTileLoadQueueLength = 0;
    // Loads finished on a worker, waiting for the main thread.
    int32_t mainThreadTileLoadQueueLength = 0;
    uint32_t tilesLoading = 0;
    uint64_t frameNumber = 0;
};

} // namespace vesk::map::tiles
