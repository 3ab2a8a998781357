#pragma once

#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/raster/IPrepareRasterOverlayRendererResources.h"
#include "map/tiles/tileset/TileLoadResult.h"

#include <any>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace vesk::map::tiles {

class Tile;
class RasterOverlayTile;

// The renderer's side of tile loading. For each tile the tileset calls
// prepareInLoadThread on a worker with the loader's result, then
// prepareInMainThread inside Tileset::updateView (within the main-thread
// time limit), and free when the tile is unloaded or the tileset is
// destroyed. One object may serve any number of tilesets and overlays.
class IPrepareRendererResources : public IPrepareRasterOverlayRendererResources {
public:
    // Worker thread. `transform` is the tile's transform. The returned
    // future carries the (possibly changed) result and the worker's
    // resources, which the tileset hands to prepareInMainThread or, when
    // the tile goes before that, to free.
    virtual Future<TileLoadResultAndRenderResources> prepareInLoadThread(const AsyncSystem &asyncSystem, TileLoadResult &&result,
                                                                         const glm::dmat4 &transform,
                                                                         const std::any &rendererOptions) = 0;
    // Main thread: the tile's drawable resources (stored in its render
    // content), made from the worker's resources.
    virtual void *prepareInMainThread(Tile &tile, void *pLoadThreadResult) = 0;
    // Main thread, also outside a frame and with no GL context current:
    // releases whichever of the two results exist (either may be null).
    virtual void free(Tile &tile, void *pLoadThreadResult, void *pMainThreadResult) noexcept = 0;

    // Main thread: a raster overlay tile now covers `tile`; overlay texture
    // coordinates are uv × scale + translation of the tile's coordinate set
    // `overlayTextureCoordinateID`.
    virtual void attachRasterInMainThread(const Tile &tile, int32_t overlayTextureCoordinateID,
                                          const RasterOverlayTile &rasterTile, void *pMainThreadRendererResources,
                                          const glm::dvec2 &translation, const glm::dvec2 &scale) = 0;
    virtual void detachRasterInMainThread(const Tile &tile, int32_t overlayTextureCoordinateID,
                                          const RasterOverlayTile &rasterTile, void *pMainThreadRendererResources) noexcept = 0;
};

} // namespace vesk::map::tiles
