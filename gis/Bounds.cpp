#include "gis/Bounds.h"

#include <cmath>

namespace vesk::gis {

bool Bounds::isValid() const
{
    return minX <= maxX && minY <= maxY && std::isfinite(minX) && std::isfinite(maxX) && std::isfinite(minY) &&
           std::isfinite(maxY);
}

void Bounds::extend(double x, double y)
{
    // A point with NaN or an infinity on either axis is no place: neither of
    // its coordinates may stretch the box (an infinite one would make every
    // grid over it infinite).
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (x < minX)
        minX = x;
    if (x > maxX)
        maxX = x;
    if (y < minY)
        minY = y;
    if (y > maxY)
        maxY = y;
}

void Bounds::unite(const Bounds &other)
{
    if (!other.isValid())
        return;
    extend(other.minX, other.minY);
    extend(other.maxX, other.maxY);
}

bool Bounds::contains(double x, double y) const { return isValid() && minX <= x && x <= maxX && minY <= y && y <= maxY; }

bool Bounds::intersects(const Bounds &other) const
{
    return isValid() && other.isValid() && minX <= other.maxX && maxX >= other.minX && minY <= other.maxY && maxY >= other.minY;
}

} // namespace vesk::gis
