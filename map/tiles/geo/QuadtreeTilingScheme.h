#pragma once

#include "map/tiles/geo/QuadtreeTileID.h"
#include "map/tiles/geo/Rectangle.h"

#include <glm/vec2.hpp>
#include <optional>

namespace vesk::map::tiles {

// Splits a projected rectangle into rootTilesX × rootTilesY tiles at level
// 0, each tile into four at the next level. Rows (y) count from the south.
class QuadtreeTilingScheme {
public:
    QuadtreeTilingScheme(const Rectangle &rectangle, uint32_t rootTilesX, uint32_t rootTilesY);

    const Rectangle &getRectangle() const { return m_rectangle; }
    uint32_t getRootTilesX() const { return m_rootTilesX; }
    uint32_t getRootTilesY() const { return m_rootTilesY; }
    uint32_t getNumberOfXTilesAtLevel(uint32_t level) const;
    uint32_t getNumberOfYTilesAtLevel(uint32_t level) const;

    Rectangle tileToRectangle(const QuadtreeTileID &tileID) const;
    // The tile holding the position at that level; empty outside the rectangle.
    std::optional<QuadtreeTileID> positionToTile(const glm::dvec2 &position, uint32_t level) const;

private:
    Rectangle m_rectangle;
    uint32_t m_rootTilesX;
    uint32_t m_rootTilesY;
};

} // namespace vesk::map::tiles
