#pragma once

#include "map/tiles/geo/Cartographic.h"

#include <glm/vec3.hpp>
#include <optional>

namespace vesk::map::tiles {

// An ellipsoid centred at the origin of an Earth-fixed frame (metres).
class Ellipsoid {
public:
    // Radii 6,378,137, 6,378,137 and 6,356,752.314245179 m.
    static const Ellipsoid WGS84;

    Ellipsoid(double radiusX, double radiusY, double radiusZ);
    explicit Ellipsoid(const glm::dvec3 &radii);

    const glm::dvec3 &getRadii() const { return m_radii; }
    double getMaximumRadius() const;
    double getMinimumRadius() const;

    // Unit normal of the surface through the point's geodetic latitude.
    glm::dvec3 geodeticSurfaceNormal(const glm::dvec3 &position) const;
    glm::dvec3 geodeticSurfaceNormal(const Cartographic &cartographic) const;

    glm::dvec3 cartographicToCartesian(const Cartographic &cartographic) const;
    // Empty near the centre, where the geodetic position is undefined.
    std::optional<Cartographic> cartesianToCartographic(const glm::dvec3 &position) const;
    // The point on the surface below (or above) the position; empty near the centre.
    std::optional<glm::dvec3> scaleToGeodeticSurface(const glm::dvec3 &position) const;

    bool operator==(const Ellipsoid &other) const { return m_radii == other.m_radii; }

private:
    glm::dvec3 m_radii;
    glm::dvec3 m_radiiSquared;
    glm::dvec3 m_oneOverRadii;
    glm::dvec3 m_oneOverRadiiSquared;
    double m_centerToleranceSquared;
};

} // namespace vesk::map::tiles
