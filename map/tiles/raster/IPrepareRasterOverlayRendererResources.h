#pragma once

#include "map/tiles/image/ImageAsset.h"

#include <any>

namespace vesk::map::tiles {

class RasterOverlayTile;

// The renderer's side of raster overlay tiles: an image decoded on a
// worker, made drawable on the main thread, released when the tile goes.
class IPrepareRasterOverlayRendererResources {
public:
    virtual ~IPrepareRasterOverlayRendererResources() = default;

    // Worker thread: may change the image (for example to drop what the
    // main thread does not need); the result comes back to
    // prepareRasterInMainThread.
    virtual void *prepareRasterInLoadThread(ImageAsset &image, const std::any &rendererOptions) = 0;
    // Main thread: the raster tile's drawable resources.
    virtual void *prepareRasterInMainThread(RasterOverlayTile &rasterTile, void *pLoadThreadResult) = 0;
    // Main thread, also outside a frame: releases what the two above made.
    virtual void freeRaster(const RasterOverlayTile &rasterTile, void *pLoadThreadResult, void *pMainThreadResult) noexcept = 0;
};

} // namespace vesk::map::tiles
