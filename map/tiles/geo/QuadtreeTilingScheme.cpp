/*
 * Converts between tile ids and the areas they cover by dividing the whole rectangle into its root
 * tiles times 2^level along each axis. Both directions derive the tile size by the same formula,
 * in doubles.
 */
#include "map/tiles/geo/QuadtreeTilingScheme.h"

#include <cmath>

namespace vesk::map::tiles {

QuadtreeTilingScheme::QuadtreeTilingScheme(const Rectangle &rectangle, uint32_t rootTilesX, uint32_t rootTilesY)
    : m_rectangle(rectangle), m_rootTilesX(rootTilesX), m_rootTilesY(rootTilesY)
{}

// Shifting a 32-bit value by 32 or more is undefined, so such levels report 0 tiles. Two root
// tiles at level 3 give 16.
uint32_t QuadtreeTilingScheme::getNumberOfXTilesAtLevel(uint32_t level) const { return level < 32 ? m_rootTilesX << level : 0; }
uint32_t QuadtreeTilingScheme::getNumberOfYTilesAtLevel(uint32_t level) const { return level < 32 ? m_rootTilesY << level : 0; }

Rectangle QuadtreeTilingScheme::tileToRectangle(const QuadtreeTileID &id) const
{
    const double xTiles = double(m_rootTilesX) * std::ldexp(1.0, int(id.level));
    const double yTiles = double(m_rootTilesY) * std::ldexp(1.0, int(id.level));
    const double width = m_rectangle.computeWidth() / xTiles;
    const double height = m_rectangle.computeHeight() / yTiles;
    const double west = m_rectangle.minimumX + id.x * width;
    const double south = m_rectangle.minimumY + id.y * height;
    return {west, south, west + width, south + height};
}

std::optional<QuadtreeTileID> QuadtreeTilingScheme::positionToTile(const glm::dvec2 &position, uint32_t level) const
{
    if (!m_rectangle.contains(position) || level > 31)
        return std::nullopt;
    // Counted in doubles because two root tiles at level 31 make 2^32, one more than uint32_t
    // holds.
    const double xTiles = double(m_rootTilesX) * std::ldexp(1.0, int(level));
    const double yTiles = double(m_rootTilesY) * std::ldexp(1.0, int(level));
    const double width = m_rectangle.computeWidth() / xTiles;
    const double height = m_rectangle.computeHeight() / yTiles;
    double x = std::floor((position.x - m_rectangle.minimumX) / width);
    double y = std::floor((position.y - m_rectangle.minimumY) / height);
    // The far edges belong to the rectangle but divide to one past the last tile: with 4 tiles of
    // width 10, x = 40 gives 4 and is moved to 3.
    if (x >= xTiles)
        x = xTiles - 1;
    if (y >= yTiles)
        y = yTiles - 1;
    return QuadtreeTileID(level, uint32_t(x), uint32_t(y));
}

} // namespace vesk::map::tiles
