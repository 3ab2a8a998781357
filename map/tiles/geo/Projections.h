#pragma once

#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/geo/Rectangle.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <variant>

namespace vesk::map::tiles {

// Equirectangular: x = longitude × a, y = latitude × a (a = the largest radius).
class GeographicProjection {
public:
    static const GlobeRectangle MAXIMUM_GLOBE_RECTANGLE;

    explicit GeographicProjection(const Ellipsoid &ellipsoid = Ellipsoid::WGS84);

    glm::dvec3 project(const Cartographic &cartographic) const;
    Rectangle project(const GlobeRectangle &rectangle) const;
    Cartographic unproject(const glm::dvec2 &position) const;
    Cartographic unproject(const glm::dvec3 &position) const;
    GlobeRectangle unproject(const Rectangle &rectangle) const;

    const Ellipsoid &getEllipsoid() const { return m_ellipsoid; }
    bool operator==(const GeographicProjection &other) const { return m_ellipsoid == other.m_ellipsoid; }

private:
    Ellipsoid m_ellipsoid;
    double m_semimajorAxis;
    double m_oneOverSemimajorAxis;
};

// Spherical Web Mercator on the ellipsoid's largest radius.
class WebMercatorProjection {
public:
    // ±85.05112877980659°, where the projected square ends.
    static const double MAXIMUM_LATITUDE;
    static const GlobeRectangle MAXIMUM_GLOBE_RECTANGLE;

    explicit WebMercatorProjection(const Ellipsoid &ellipsoid = Ellipsoid::WGS84);

    // Latitudes beyond MAXIMUM_LATITUDE are clamped to it.
    glm::dvec3 project(const Cartographic &cartographic) const;
    Rectangle project(const GlobeRectangle &rectangle) const;
    Cartographic unproject(const glm::dvec2 &position) const;
    Cartographic unproject(const glm::dvec3 &position) const;
    GlobeRectangle unproject(const Rectangle &rectangle) const;

    static double mercatorAngleToGeodeticLatitude(double mercatorAngle);
    static double geodeticLatitudeToMercatorAngle(double latitude);

    const Ellipsoid &getEllipsoid() const { return m_ellipsoid; }
    bool operator==(const WebMercatorProjection &other) const { return m_ellipsoid == other.m_ellipsoid; }

private:
    Ellipsoid m_ellipsoid;
    double m_semimajorAxis;
    double m_oneOverSemimajorAxis;
};

using Projection = std::variant<GeographicProjection, WebMercatorProjection>;

glm::dvec3 projectPosition(const Projection &projection, const Cartographic &position);
Cartographic unprojectPosition(const Projection &projection, const glm::dvec3 &position);
Rectangle projectRectangleSimple(const Projection &projection, const GlobeRectangle &rectangle);
GlobeRectangle unprojectRectangleSimple(const Projection &projection, const Rectangle &rectangle);

} // namespace vesk::map::tiles
