#include "gis/Bounds.h"

namespace vesk::gis {

bool Bounds::isValid() const
{
    return minX <= maxX && minY <= maxY;
}

void Bounds::extend(double x, double y)
{
    // Every comparison with NaN is false, so a NaN coordinate changes nothing.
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

bool Bounds::contains(double x, double y) const
{
    return isValid() && minX <= x && x <= maxX && minY <= y && y <= maxY;
}

bool Bounds::intersects(const Bounds &other) const
{
    return isValid() && other.isValid() && minX <= other.maxX && maxX >= other.minX && minY <= other.maxY
        && maxY >= other.minY;
}

} // namespace vesk::gis
