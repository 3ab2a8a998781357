/*
 * Tests points and overlaps in the plane: a point on an edge is inside, but rectangles that merely
 * share an edge do not intersect.
 */
#include "map/tiles/geo/Rectangle.h"

#include <algorithm>

namespace vesk::map::tiles {

bool Rectangle::contains(const glm::dvec2 &p) const
{
    return p.x >= minimumX && p.y >= minimumY && p.x <= maximumX && p.y <= maximumY;
}

std::optional<Rectangle> Rectangle::computeIntersection(const Rectangle &other) const
{
    const double left = std::max(minimumX, other.minimumX);
    const double bottom = std::max(minimumY, other.minimumY);
    const double right = std::min(maximumX, other.maximumX);
    const double top = std::min(maximumY, other.maximumY);
    // 0..10 and 10..20 give left = right = 10, so nothing.
    if (bottom >= top || left >= right)
        return std::nullopt;
    return Rectangle(left, bottom, right, top);
}

} // namespace vesk::map::tiles
