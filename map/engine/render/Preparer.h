#pragma once

#include "map/engine/render/GpuResources.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/TilesFwd.h"
#include "map/tiles/tileset/IPrepareRendererResources.h"

#include <memory>
#include <unordered_map>

namespace vesk::map::engine {

// The renderer's side of the tile pipeline: stages glTF content on the
// workers, uploads it on the GL thread, keeps the raster overlay tiles
// attached to each drawn tile, and sends every GL name it lets go of to the
// trash queue (never deleting on the spot). One preparer serves the globe,
// every tileset layer and every raster overlay.
class Preparer final : public vesk::map::tiles::IPrepareRendererResources {
public:
    explicit Preparer(std::shared_ptr<Renderer::Trash> trash);

    void *prepareRasterInLoadThread(vesk::map::tiles::ImageAsset &image, const std::any &rendererOptions) override;
    void *prepareRasterInMainThread(vesk::map::tiles::RasterOverlayTile &rasterTile, void *loadResult) override;
    void freeRaster(const vesk::map::tiles::RasterOverlayTile &rasterTile, void *loadResult, void *mainResult) noexcept override;

    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResultAndRenderResources>
    prepareInLoadThread(const vesk::map::tiles::AsyncSystem &asyncSystem, vesk::map::tiles::TileLoadResult &&result,
                        const glm::dmat4 &transform, const std::any &rendererOptions) override;
    void *prepareInMainThread(vesk::map::tiles::Tile &tile, void *loadResult) override;
    void free(vesk::map::tiles::Tile &tile, void *loadResult, void *mainResult) noexcept override;
    void attachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t overlayTextureCoordinateID,
                                  const vesk::map::tiles::RasterOverlayTile &rasterTile, void *mainResult,
                                  const glm::dvec2 &translation, const glm::dvec2 &scale) override;
    void detachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t overlayTextureCoordinateID,
                                  const vesk::map::tiles::RasterOverlayTile &rasterTile, void *mainResult) noexcept override;

    // The texture of a raster tile prepared on the main thread and not yet
    // freed; null otherwise. Main thread.
    const RasterTexture *rasterTexture(const void *rasterTile) const;
    // Sets the overlay layer a raster tile belongs to; attach calls record
    // it so the terrain pass finds the layer's drawing state.
    using OverlayOf = std::function<const void *(const vesk::map::tiles::RasterOverlayTile &)>;
    void setOverlayOf(OverlayOf overlayOf) { m_overlayOf = std::move(overlayOf); }

    const std::shared_ptr<Renderer::Trash> &trash() const { return m_trash; }

private:
    std::shared_ptr<Renderer::Trash> m_trash;
    std::unordered_map<const void *, RasterTexture *> m_rasterTextures;
    OverlayOf m_overlayOf;
};

// The drawable resources of a tile's render content; null when it has none.
GpuTile *tileRenderResources(const vesk::map::tiles::Tile &tile);
// The height grid of a drawn terrain tile; null without one.
const TerrainTile *terrainTileOf(const vesk::map::tiles::Tile &tile);

} // namespace vesk::map::engine
