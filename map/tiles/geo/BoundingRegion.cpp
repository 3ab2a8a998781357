/*
 * Tests positions against a rectangle with a height range, and merges two such regions.
 */
#include "map/tiles/geo/BoundingRegion.h"

#include <algorithm>

namespace vesk::map::tiles {

BoundingRegion::BoundingRegion(const GlobeRectangle &rectangle, double minimumHeight, double maximumHeight,
                               const Ellipsoid &ellipsoid)
    : m_rectangle(rectangle), m_minimumHeight(minimumHeight), m_maximumHeight(maximumHeight), m_ellipsoid(ellipsoid)
{}

bool BoundingRegion::contains(const Cartographic &position) const
{
    return m_rectangle.contains(position) && position.height >= m_minimumHeight && position.height <= m_maximumHeight;
}

// Heights are compared as plain numbers and this region's ellipsoid is kept, so both regions must
// measure from the same one. Heights -10 to 50 and 20 to 300 give -10 to 300.
BoundingRegion BoundingRegion::computeUnion(const BoundingRegion &other) const
{
    return {m_rectangle.computeUnion(other.m_rectangle), std::min(m_minimumHeight, other.m_minimumHeight),
            std::max(m_maximumHeight, other.m_maximumHeight), m_ellipsoid};
}

} // namespace vesk::map::tiles
