/*
 * Builds bounding spheres and answers culling, distance, containment and ray queries on them. The
 * queries rely on the radius never being negative, which the constructor ensures, and compare
 * squared lengths where that saves a square root.
 */
#include "map/tiles/geo/BoundingSphere.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

namespace vesk::map::tiles {

// With 0.0 as the first argument, std::max turns a NaN radius into 0 as well as a negative one.
BoundingSphere::BoundingSphere(const glm::dvec3 &center, double radius) : m_center(center), m_radius(std::max(0.0, radius)) {}

BoundingSphere BoundingSphere::fromPoints(std::span<const glm::dvec3> points)
{
    if (points.empty())
        return BoundingSphere(glm::dvec3(0.0), 0.0);
    // The limits start reversed so that the first point replaces both.
    glm::dvec3 low(std::numeric_limits<double>::max());
    glm::dvec3 high(std::numeric_limits<double>::lowest());
    for (const glm::dvec3 &p : points) {
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    const glm::dvec3 center = (low + high) * 0.5;
    double radiusSquared = 0.0;
    for (const glm::dvec3 &p : points) {
        const glm::dvec3 d = p - center;
        radiusSquared = std::max(radiusSquared, glm::dot(d, d));
    }
    return BoundingSphere(center, std::sqrt(radiusSquared));
}

CullingResult BoundingSphere::intersectPlane(const Plane &plane) const
{
    const double d = plane.signedDistance(m_center);
    // Touching from the outer side counts as intersecting, touching from the inner side as inside:
    // for radius 5, a distance of -5 intersects and 5 is inside.
    if (d < -m_radius)
        return CullingResult::Outside;
    if (d < m_radius)
        return CullingResult::Intersecting;
    return CullingResult::Inside;
}

double BoundingSphere::computeDistanceSquaredToPosition(const glm::dvec3 &position) const
{
    const double d = glm::length(position - m_center) - m_radius;
    // Clamped before squaring, or a point 3 inside the surface would give 9.
    return d <= 0.0 ? 0.0 : d * d;
}

bool BoundingSphere::contains(const glm::dvec3 &position) const
{
    const glm::dvec3 d = position - m_center;
    return glm::dot(d, d) <= m_radius * m_radius;
}

std::optional<double> BoundingSphere::intersectRay(const Ray &ray) const
{
    const glm::dvec3 toCenter = m_center - ray.origin;
    const double a = glm::dot(ray.direction, ray.direction);
    if (!(a > 0.0))
        return std::nullopt;
    const double c = glm::dot(toCenter, toCenter) - m_radius * m_radius;
    if (c <= 0.0)
        return 0.0;
    const double b = glm::dot(toCenter, ray.direction);
    if (b <= 0.0)
        return std::nullopt; // pointing away from a sphere it is outside of
    const double discriminant = b * b - a * c;
    if (discriminant < 0.0)
        return std::nullopt;
    // The smaller root of a*t*t - 2*b*t + c = 0 is the entry point, and sqrt(a) turns it from
    // multiples of the direction into a distance. With the centre 10 ahead, radius 2 and a
    // direction of length 2, a = 4, b = 20 and c = 96, so t = 4 and the distance is 8.
    return (b - std::sqrt(discriminant)) / a * std::sqrt(a);
}

BoundingSphere BoundingSphere::transform(const glm::dmat4 &t) const
{
    const glm::dvec3 center = glm::dvec3(t * glm::dvec4(m_center, 1.0));
    const double scale = std::max({glm::length(glm::dvec3(t[0])), glm::length(glm::dvec3(t[1])), glm::length(glm::dvec3(t[2]))});
    return BoundingSphere(center, m_radius * scale);
}

} // namespace vesk::map::tiles
