/*
 * Converts between longitude, latitude and height and Cartesian positions on an ellipsoid. Going
 * to Cartesian is a closed formula along the surface normal. Going back first needs the surface
 * point whose normal passes through the position, which scaleToGeodeticSurface finds by iteration;
 * the normal there gives the angles and the remaining offset gives the height.
 */
#include "map/tiles/geo/Ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

namespace vesk::map::tiles {
namespace {

constexpr double kEpsilon12 = 1e-12;
constexpr double kEpsilon1 = 0.1;

} // namespace

const Ellipsoid Ellipsoid::WGS84(6378137.0, 6378137.0, 6356752.3142451793);

Ellipsoid::Ellipsoid(double radiusX, double radiusY, double radiusZ) : Ellipsoid(glm::dvec3(radiusX, radiusY, radiusZ)) {}

// The radii must be non-zero, because their reciprocals are stored for later use.
Ellipsoid::Ellipsoid(const glm::dvec3 &radii)
    : m_radii(radii), m_radiiSquared(radii * radii), m_oneOverRadii(1.0 / radii), m_oneOverRadiiSquared(1.0 / (radii * radii)),
      m_centerToleranceSquared(kEpsilon1)
{}

double Ellipsoid::getMaximumRadius() const { return std::max({m_radii.x, m_radii.y, m_radii.z}); }
double Ellipsoid::getMinimumRadius() const { return std::min({m_radii.x, m_radii.y, m_radii.z}); }

// Gives the normal for a point on the surface. The origin has no direction and must not be passed.
glm::dvec3 Ellipsoid::geodeticSurfaceNormal(const glm::dvec3 &position) const
{
    return glm::normalize(position * m_oneOverRadiiSquared);
}

// Geodetic latitude is the angle of the normal itself, so the radii play no part.
glm::dvec3 Ellipsoid::geodeticSurfaceNormal(const Cartographic &c) const
{
    const double cosLatitude = std::cos(c.latitude);
    return glm::normalize(
        glm::dvec3(cosLatitude * std::cos(c.longitude), cosLatitude * std::sin(c.longitude), std::sin(c.latitude)));
}

glm::dvec3 Ellipsoid::cartographicToCartesian(const Cartographic &c) const
{
    const glm::dvec3 n = geodeticSurfaceNormal(c);
    glm::dvec3 k = m_radiiSquared * n;
    // Dividing by gamma puts k on the surface. At longitude and latitude 0, n is (1, 0, 0), k
    // starts as the squared x radius and gamma is that radius, which leaves k at exactly one
    // radius.
    const double gamma = std::sqrt(glm::dot(n, k));
    k /= gamma;
    return k + n * c.height;
}

std::optional<glm::dvec3> Ellipsoid::scaleToGeodeticSurface(const glm::dvec3 &position) const
{
    const double x2 = position.x * position.x * m_oneOverRadiiSquared.x;
    const double y2 = position.y * position.y * m_oneOverRadiiSquared.y;
    const double z2 = position.z * position.z * m_oneOverRadiiSquared.z;
    const double squaredNorm = x2 + y2 + z2;
    const double ratio = std::sqrt(1.0 / squaredNorm);
    const glm::dvec3 intersection = position * ratio;

    // Near the centre the iteration is skipped and the radial projection is returned. At the
    // centre itself the ratio is infinite, so there is no result.
    if (squaredNorm < m_centerToleranceSquared)
        return std::isfinite(ratio) ? std::optional<glm::dvec3>(intersection) : std::nullopt;

    // Newton iteration on the scale along the gradient (the normal at the
    // first guess) until the point lies on the surface.
    const glm::dvec3 gradient = intersection * m_oneOverRadiiSquared * 2.0;
    // The position equals the surface point plus lambda times that point over the squared radii,
    // which gives the multipliers below. For a unit sphere and position (2, 0, 0), ratio is 0.5
    // and lambda is 1, so the multiplier is 0.5, func is 0 and the first pass ends at (1, 0, 0).
    double lambda = (1.0 - ratio) * glm::length(position) / (0.5 * glm::length(gradient));
    double correction = 0.0;
    double func = 0.0;
    double xMultiplier = 0.0, yMultiplier = 0.0, zMultiplier = 0.0;
    for (int i = 0; i < 100; ++i) {
        lambda -= correction;
        xMultiplier = 1.0 / (1.0 + lambda * m_oneOverRadiiSquared.x);
        yMultiplier = 1.0 / (1.0 + lambda * m_oneOverRadiiSquared.y);
        zMultiplier = 1.0 / (1.0 + lambda * m_oneOverRadiiSquared.z);
        const double xm2 = xMultiplier * xMultiplier, ym2 = yMultiplier * yMultiplier, zm2 = zMultiplier * zMultiplier;
        func = x2 * xm2 + y2 * ym2 + z2 * zm2 - 1.0;
        if (std::abs(func) <= kEpsilon12)
            break;
        const double denominator = x2 * xm2 * xMultiplier * m_oneOverRadiiSquared.x +
                                   y2 * ym2 * yMultiplier * m_oneOverRadiiSquared.y +
                                   z2 * zm2 * zMultiplier * m_oneOverRadiiSquared.z;
        const double derivative = -2.0 * denominator;
        correction = func / derivative;
    }
    // A NaN position never meets the tolerance, runs through all the passes and ends here.
    if (!std::isfinite(func))
        return std::nullopt;
    return glm::dvec3(position.x * xMultiplier, position.y * yMultiplier, position.z * zMultiplier);
}

std::optional<Cartographic> Ellipsoid::cartesianToCartographic(const glm::dvec3 &position) const
{
    const std::optional<glm::dvec3> p = scaleToGeodeticSurface(position);
    if (!p)
        return std::nullopt;
    const glm::dvec3 n = geodeticSurfaceNormal(*p);
    const glm::dvec3 h = position - *p;
    const double longitude = std::atan2(n.y, n.x);
    // Rounding can push n.z just past 1, where asin would return NaN.
    const double latitude = std::asin(std::clamp(n.z, -1.0, 1.0));
    // The length alone has no sign: 100 below the surface, the offset points against the position,
    // so the height becomes -100.
    const double sign = glm::dot(h, position) < 0.0 ? -1.0 : 1.0;
    return Cartographic(longitude, latitude, sign * glm::length(h));
}

} // namespace vesk::map::tiles
