#pragma once

#include <limits>

namespace vesk::gis {

// An extent in degrees (x longitude, y latitude). A default-constructed box
// is the empty box, which is not valid and grows with the first extend.
struct Bounds {
    double minX = std::numeric_limits<double>::max();
    double minY = std::numeric_limits<double>::max();
    double maxX = -std::numeric_limits<double>::max();
    double maxY = -std::numeric_limits<double>::max();

    // True when minX <= maxX and minY <= maxY and all four are finite (false
    // for the empty box and for any box holding NaN or an infinity).
    bool isValid() const;

    // Grows the box to take in (x, y); a point with a NaN or infinite
    // coordinate changes nothing.
    void extend(double x, double y);
    // Grows the box to take in `other` when that box is valid.
    void unite(const Bounds &other);
    // Points on the edge are inside; an invalid box contains nothing.
    bool contains(double x, double y) const;
    // Boxes that touch at an edge or corner intersect; invalid boxes never do.
    bool intersects(const Bounds &other) const;
};

} // namespace vesk::gis
