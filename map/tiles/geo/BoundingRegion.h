/*
 * Describes a volume over part of the globe, held entirely by value, so a region does not depend
 * on the lifetime of the rectangle or ellipsoid it was built from.
 */
#pragma once

#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/geo/GlobeRectangle.h"

namespace vesk::map::tiles {

// A globe rectangle between two heights above an ellipsoid.
class BoundingRegion {
public:
    // The heights are stored as given; with a minimum above the maximum, contains is false for
    // every position.
    BoundingRegion(const GlobeRectangle &rectangle, double minimumHeight, double maximumHeight,
                   const Ellipsoid &ellipsoid = Ellipsoid::WGS84);

    const GlobeRectangle &getRectangle() const { return m_rectangle; }
    double getMinimumHeight() const { return m_minimumHeight; }
    double getMaximumHeight() const { return m_maximumHeight; }
    const Ellipsoid &getEllipsoid() const { return m_ellipsoid; }

    bool contains(const Cartographic &position) const;
    BoundingRegion computeUnion(const BoundingRegion &other) const;

private:
    GlobeRectangle m_rectangle;
    double m_minimumHeight;
    double m_maximumHeight;
    Ellipsoid m_ellipsoid;
};

} // namespace vesk::map::tiles
