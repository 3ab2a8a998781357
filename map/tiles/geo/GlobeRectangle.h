#pragma once

#include "map/tiles/geo/Cartographic.h"

#include <optional>

namespace vesk::map::tiles {

// A longitude/latitude box in radians. When west > east the box crosses the
// antimeridian.
class GlobeRectangle {
public:
    // The whole globe: -π..π by -π/2..π/2.
    static const GlobeRectangle MAXIMUM;
    static const GlobeRectangle EMPTY;

    constexpr GlobeRectangle(double west, double south, double east, double north)
        : m_west(west), m_south(south), m_east(east), m_north(north)
    {}
    static GlobeRectangle fromDegrees(double west, double south, double east, double north);

    double getWest() const { return m_west; }
    double getSouth() const { return m_south; }
    double getEast() const { return m_east; }
    double getNorth() const { return m_north; }
    Cartographic getSouthwest() const { return {m_west, m_south}; }
    Cartographic getNortheast() const { return {m_east, m_north}; }

    double computeWidth() const;
    double computeHeight() const { return m_north - m_south; }
    Cartographic computeCenter() const;
    bool isEmpty() const { return m_south > m_north; }
    bool contains(const Cartographic &position) const;
    // The overlap; empty when the boxes do not meet.
    std::optional<GlobeRectangle> computeIntersection(const GlobeRectangle &other) const;
    GlobeRectangle computeUnion(const GlobeRectangle &other) const;

    bool operator==(const GlobeRectangle &) const = default;

private:
    double m_west;
    double m_south;
    double m_east;
    double m_north;
};

} // namespace vesk::map::tiles
