#pragma once

#include "map/tiles/geo/Rectangle.h"

#include <cstdint>
#include <glm/vec2.hpp>
#include <memory>

namespace vesk::map::tiles {

class IPrepareRendererResources;
class RasterOverlayTile;
class RasterOverlayTileProvider;
class Tile;

// One overlay's image on one tileset tile. The tile's own overlay tile
// loads while the nearest ancestor's loaded image stands in for it; the
// renderer is told of each change (detach of the old image, then attach of
// the new one with the texture-coordinate mapping). Main thread only.
class RasterMappedTo3DTile {
public:
    // `tileRectangle` is the tileset tile's rectangle in the provider's
    // projection; `textureCoordinateID` the tile's texture-coordinate set of
    // that projection.
    RasterMappedTo3DTile(std::shared_ptr<RasterOverlayTileProvider> provider, std::shared_ptr<RasterOverlayTile> own,
                         int32_t textureCoordinateID, const Rectangle &tileRectangle);

    const std::shared_ptr<RasterOverlayTileProvider> &getProvider() const { return m_provider; }
    const std::shared_ptr<RasterOverlayTile> &getLoadingTile() const { return m_own; }
    // The image drawn now: the tile's own, an ancestor's, or null.
    const std::shared_ptr<RasterOverlayTile> &getReadyTile() const { return m_ready; }
    int32_t getTextureCoordinateID() const { return m_textureCoordinateID; }
    // Overlay texture coordinates are uv × scale + translation of the
    // tile's own coordinates in the projection.
    const glm::dvec2 &getTranslation() const { return m_translation; }
    const glm::dvec2 &getScale() const { return m_scale; }
    // The own image is drawn, or failed for good (the stand-in stays).
    bool isSettled() const;

    // Starts the own image's load when it may, and attaches the best image
    // there is. `preparer` may be null.
    void update(IPrepareRendererResources *preparer, Tile &tile);
    // Tells the renderer the image is no longer drawn on the tile.
    void detach(IPrepareRendererResources *preparer, Tile &tile);

private:
    void attach(IPrepareRendererResources *preparer, Tile &tile, std::shared_ptr<RasterOverlayTile> raster);

    std::shared_ptr<RasterOverlayTileProvider> m_provider;
    std::shared_ptr<RasterOverlayTile> m_own;
    std::shared_ptr<RasterOverlayTile> m_ready;
    int32_t m_textureCoordinateID;
    Rectangle m_tileRectangle;
    glm::dvec2 m_translation{0.0};
    glm::dvec2 m_scale{1.0};
};

} // namespace vesk::map::tiles
