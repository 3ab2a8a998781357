#pragma once

#include "map/tiles/geo/Ellipsoid.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::map::tiles {

class IAssetRequest;
class RasterOverlay;

enum class RasterOverlayLoadType { Unknown, TileProvider, Tile };

// Why an overlay (or one of its tiles) could not be loaded.
struct RasterOverlayLoadFailureDetails {
    const RasterOverlay *overlay = nullptr;
    RasterOverlayLoadType type = RasterOverlayLoadType::Unknown;
    std::shared_ptr<IAssetRequest> request; // the failed request, when there was one
    std::string message;
};

// How an overlay is loaded and drawn.
struct RasterOverlayOptions {
    // Tile images requested at once; further tiles wait for a later frame.
    int32_t maximumSimultaneousTileLoads = 20;
    // Bytes of decoded source tiles kept for the overlay tiles still to be
    // made from them.
    int64_t subTileCacheBytes = 16 * 1024 * 1024;
    // Largest width and height of one overlay tile's image.
    int32_t maximumTextureSize = 2048;
    // Texels wanted per screen pixel are 1 / this.
    double maximumScreenSpaceError = 2.0;
    // How many levels above a tile an ancestor's image may stand in while
    // the tile's own image loads (1: the parent only, 0: none); negative
    // lets any ancestor stand in. A stand-in from far up is scaled up so
    // much that sharp content turns into a blur.
    int32_t maximumStandInLevels = -1;
    Ellipsoid ellipsoid = Ellipsoid::WGS84;
    // Called (on any thread) when the overlay's provider or a tile fails.
    std::function<void(const RasterOverlayLoadFailureDetails &)> loadErrorCallback;
    // Handed to the renderer's raster preparation as it is.
    std::any rendererOptions;
};

} // namespace vesk::map::tiles
