/*
 * Converts between longitude/latitude positions and a flat x/y plane. The base template scales
 * angles by the ellipsoid's largest radius and calls its derived class's two static latitude
 * functions, so the choice is made at compile time without virtual calls. The variant holds either
 * projection for code that chooses at run time, and the free functions dispatch on it.
 */
#pragma once

#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/geo/Rectangle.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <variant>

namespace vesk::map::tiles {

// A projection of the globe whose x is longitude × a (a = the ellipsoid's
// largest radius) and whose y is Derived::latitudeToAngle(latitude) × a;
// Derived::angleToLatitude undoes that. Heights pass through as z.
template <typename Derived>
class CylindricalProjection {
public:
    // On WGS84 a longitude of 0.5 radians gives x = 3,189,068.5.
    glm::dvec3 project(const Cartographic &cartographic) const
    {
        return {cartographic.longitude * m_semimajorAxis, Derived::latitudeToAngle(cartographic.latitude) * m_semimajorAxis,
                cartographic.height};
    }
    // Two corners are enough because x depends on longitude alone and y rises with latitude alone.
    // A box crossing the antimeridian is not unwrapped, so its minimumX comes out above its
    // maximumX.
    Rectangle project(const GlobeRectangle &rectangle) const
    {
        const glm::dvec3 sw = project(rectangle.getSouthwest());
        const glm::dvec3 ne = project(rectangle.getNortheast());
        return {sw.x, sw.y, ne.x, ne.y};
    }
    // The longitude is not wrapped: an x beyond π times the radius gives a longitude beyond π. A
    // 2D point has no height, so 0 is filled in.
    Cartographic unproject(const glm::dvec2 &position) const
    {
        return {position.x * m_oneOverSemimajorAxis, Derived::angleToLatitude(position.y * m_oneOverSemimajorAxis), 0.0};
    }
    // Delegates to the 2D overload, then puts back the height that overload sets to 0.
    Cartographic unproject(const glm::dvec3 &position) const
    {
        Cartographic c = unproject(glm::dvec2(position.x, position.y));
        c.height = position.z;
        return c;
    }
    GlobeRectangle unproject(const Rectangle &rectangle) const
    {
        const Cartographic sw = unproject(glm::dvec2(rectangle.minimumX, rectangle.minimumY));
        const Cartographic ne = unproject(glm::dvec2(rectangle.maximumX, rectangle.maximumY));
        return {sw.longitude, sw.latitude, ne.longitude, ne.latitude};
    }

    const Ellipsoid &getEllipsoid() const { return m_ellipsoid; }
    // The radius and its reciprocal derive from the ellipsoid, so comparing the ellipsoids is
    // enough.
    bool operator==(const CylindricalProjection &other) const { return m_ellipsoid == other.m_ellipsoid; }

protected:
    // Protected, so a projection is made through a derived class that supplies the latitude
    // functions.
    explicit CylindricalProjection(const Ellipsoid &ellipsoid)
        : m_ellipsoid(ellipsoid), m_semimajorAxis(ellipsoid.getMaximumRadius()),
          m_oneOverSemimajorAxis(1.0 / ellipsoid.getMaximumRadius())
    {}

private:
    // Held by value, so a projection does not depend on the lifetime of the ellipsoid it was made
    // from.
    Ellipsoid m_ellipsoid;
    double m_semimajorAxis;
    double m_oneOverSemimajorAxis;
};

// Equirectangular: x = longitude × a, y = latitude × a.
class GeographicProjection : public CylindricalProjection<GeographicProjection> {
public:
    static const GlobeRectangle MAXIMUM_GLOBE_RECTANGLE;

    explicit GeographicProjection(const Ellipsoid &ellipsoid = Ellipsoid::WGS84) : CylindricalProjection(ellipsoid) {}

    static double latitudeToAngle(double latitude) { return latitude; }
    static double angleToLatitude(double angle) { return angle; }
};

// Spherical Web Mercator on the ellipsoid's largest radius. Latitudes
// beyond MAXIMUM_LATITUDE are clamped to it when projected.
class WebMercatorProjection : public CylindricalProjection<WebMercatorProjection> {
public:
    // ±85.05112877980659°, where the projected square ends.
    static const double MAXIMUM_LATITUDE;
    static const GlobeRectangle MAXIMUM_GLOBE_RECTANGLE;

    explicit WebMercatorProjection(const Ellipsoid &ellipsoid = Ellipsoid::WGS84) : CylindricalProjection(ellipsoid) {}

    static double mercatorAngleToGeodeticLatitude(double mercatorAngle);
    static double geodeticLatitudeToMercatorAngle(double latitude);

    // Gives the Mercator formula the name the base template calls; the clamping to
    // MAXIMUM_LATITUDE happens inside it.
    static double latitudeToAngle(double latitude) { return geodeticLatitudeToMercatorAngle(latitude); }
    static double angleToLatitude(double angle) { return mercatorAngleToGeodeticLatitude(angle); }
};

using Projection = std::variant<GeographicProjection, WebMercatorProjection>;

glm::dvec3 projectPosition(const Projection &projection, const Cartographic &position);
Cartographic unprojectPosition(const Projection &projection, const glm::dvec3 &position);
Rectangle projectRectangleSimple(const Projection &projection, const GlobeRectangle &rectangle);
GlobeRectangle unprojectRectangleSimple(const Projection &projection, const Rectangle &rectangle);

} // namespace vesk::map::tiles
