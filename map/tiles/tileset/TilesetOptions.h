#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/tileset/ITileExcluder.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::map::tiles {

class Tileset;

// A load that failed, as handed to TilesetOptions::loadErrorCallback.
struct TilesetLoadFailureDetails {
    const Tileset *pTileset = nullptr;
    // The HTTP status of the failed request, 0 when there was none.
    uint16_t statusCode = 0;
    // One English sentence.
    std::string message;
    // The failure is one tile's: the rest of the tileset is still drawn.
    bool oneTile = false;
    // No failure at all: something about how a tile is drawn that the user
    // should know (told once per tileset).
    bool notice = false;
};

// How a tileset selects, loads and keeps its tiles.
struct TilesetOptions {
    // Pixels of error above which a tile is refined.
    double maximumScreenSpaceError = 16.0;
    // Loads (worker and main thread) in flight at once; at least 1.
    uint32_t maximumSimultaneousTileLoads = 20;
    // Bytes of loaded content kept; tiles not drawn in the current frame
    // are unloaded, least recently used first, above it.
    int64_t maximumCachedBytes = 512 * 1024 * 1024;
    // A tile is drawn in place of its children until all of them can be
    // drawn, so the view never shows a hole.
    bool forbidHoles = false;
    // Bytes of loaded content the tileset keeps at most, whatever the view
    // asks for (the tiles the current frame uses included): past it no
    // further tile is loaded, and a finished load that would pass it is
    // dropped and tried again later, told once each time it is reached.
    int64_t maximumViewBytes = int64_t(1024) * 1024 * 1024;
    // Frames after which the children the loader made for a tile are let
    // go, when no selection visited them in those frames and nothing at or
    // below them holds content, a load or an overlay image; the loader
    // makes them again once the tile is refined again. At least 2 (the
    // tiles the last frame drew, and this frame's, always stay).
    uint32_t idleChildrenFrames = 120;
    // Skip tiles outside the view's sides.
    bool enableFrustumCulling = true;
    // Milliseconds per updateView for main-thread preparation; 0 is
    // unlimited. At least one tile is prepared per frame.
    double mainThreadLoadingTimeLimit = 0.0;
    // Milliseconds per updateView for unloading over-budget tiles; 0 is
    // unlimited.
    double tileCacheUnloadTimeLimit = 0.0;
    // A refining tile whose children are not all loaded yet is drawn in
    // their place while more than this many of its descendants load.
    uint32_t loadingDescendantLimit = 20;
    // Frames before a tile whose load failed for a passing reason is tried
    // again.
    uint32_t retryFrameDelay = 60;
    std::vector<std::shared_ptr<ITileExcluder>> excluders;
    // Called on any thread for a failed load.
    std::function<void(const TilesetLoadFailureDetails &)> loadErrorCallback;
    std::vector<THeader> requestHeaders;
    Ellipsoid ellipsoid = Ellipsoid::WGS84;
    // Passed to IPrepareRendererResources::prepareInLoadThread.
    std::any rendererOptions;
};

} // namespace vesk::map::tiles
