#include "map/tiles/geo/Projections.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::map::tiles {
namespace {
constexpr double kPi = std::numbers::pi;
}

const GlobeRectangle GeographicProjection::MAXIMUM_GLOBE_RECTANGLE(-kPi, -kPi / 2.0, kPi, kPi / 2.0);

GeographicProjection::GeographicProjection(const Ellipsoid &ellipsoid)
    : m_ellipsoid(ellipsoid), m_semimajorAxis(ellipsoid.getMaximumRadius()), m_oneOverSemimajorAxis(1.0 / ellipsoid.getMaximumRadius())
{
}

glm::dvec3 GeographicProjection::project(const Cartographic &c) const
{
    return {c.longitude * m_semimajorAxis, c.latitude * m_semimajorAxis, c.height};
}

Rectangle GeographicProjection::project(const GlobeRectangle &r) const
{
    const glm::dvec3 sw = project(r.getSouthwest());
    const glm::dvec3 ne = project(r.getNortheast());
    return {sw.x, sw.y, ne.x, ne.y};
}

Cartographic GeographicProjection::unproject(const glm::dvec2 &p) const
{
    return {p.x * m_oneOverSemimajorAxis, p.y * m_oneOverSemimajorAxis, 0.0};
}

Cartographic GeographicProjection::unproject(const glm::dvec3 &p) const
{
    return {p.x * m_oneOverSemimajorAxis, p.y * m_oneOverSemimajorAxis, p.z};
}

GlobeRectangle GeographicProjection::unproject(const Rectangle &r) const
{
    const Cartographic sw = unproject(glm::dvec2(r.minimumX, r.minimumY));
    const Cartographic ne = unproject(glm::dvec2(r.maximumX, r.maximumY));
    return {sw.longitude, sw.latitude, ne.longitude, ne.latitude};
}

double WebMercatorProjection::mercatorAngleToGeodeticLatitude(double mercatorAngle)
{
    return kPi / 2.0 - 2.0 * std::atan(std::exp(-mercatorAngle));
}

double WebMercatorProjection::geodeticLatitudeToMercatorAngle(double latitude)
{
    latitude = std::clamp(latitude, -MAXIMUM_LATITUDE, MAXIMUM_LATITUDE);
    const double sinLatitude = std::sin(latitude);
    return 0.5 * std::log((1.0 + sinLatitude) / (1.0 - sinLatitude));
}

const double WebMercatorProjection::MAXIMUM_LATITUDE = WebMercatorProjection::mercatorAngleToGeodeticLatitude(kPi);
const GlobeRectangle WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE(-kPi, -WebMercatorProjection::MAXIMUM_LATITUDE, kPi,
                                                                     WebMercatorProjection::MAXIMUM_LATITUDE);

WebMercatorProjection::WebMercatorProjection(const Ellipsoid &ellipsoid)
    : m_ellipsoid(ellipsoid), m_semimajorAxis(ellipsoid.getMaximumRadius()), m_oneOverSemimajorAxis(1.0 / ellipsoid.getMaximumRadius())
{
}

glm::dvec3 WebMercatorProjection::project(const Cartographic &c) const
{
    return {c.longitude * m_semimajorAxis, geodeticLatitudeToMercatorAngle(c.latitude) * m_semimajorAxis, c.height};
}

Rectangle WebMercatorProjection::project(const GlobeRectangle &r) const
{
    const glm::dvec3 sw = project(r.getSouthwest());
    const glm::dvec3 ne = project(r.getNortheast());
    return {sw.x, sw.y, ne.x, ne.y};
}

Cartographic WebMercatorProjection::unproject(const glm::dvec2 &p) const
{
    return {p.x * m_oneOverSemimajorAxis, mercatorAngleToGeodeticLatitude(p.y * m_oneOverSemimajorAxis), 0.0};
}

Cartographic WebMercatorProjection::unproject(const glm::dvec3 &p) const
{
    Cartographic c = unproject(glm::dvec2(p.x, p.y));
    c.height = p.z;
    return c;
}

GlobeRectangle WebMercatorProjection::unproject(const Rectangle &r) const
{
    const Cartographic sw = unproject(glm::dvec2(r.minimumX, r.minimumY));
    const Cartographic ne = unproject(glm::dvec2(r.maximumX, r.maximumY));
    return {sw.longitude, sw.latitude, ne.longitude, ne.latitude};
}

glm::dvec3 projectPosition(const Projection &projection, const Cartographic &position)
{
    return std::visit([&](const auto &p) { return p.project(position); }, projection);
}

Cartographic unprojectPosition(const Projection &projection, const glm::dvec3 &position)
{
    return std::visit([&](const auto &p) { return p.unproject(position); }, projection);
}

Rectangle projectRectangleSimple(const Projection &projection, const GlobeRectangle &rectangle)
{
    return std::visit([&](const auto &p) { return p.project(rectangle); }, projection);
}

GlobeRectangle unprojectRectangleSimple(const Projection &projection, const Rectangle &rectangle)
{
    return std::visit([&](const auto &p) { return p.unproject(rectangle); }, projection);
}

} // namespace vesk::map::tiles
