/*
 * Builds and queries boxes kept as a centre, three half-axis vectors and the inverse of the matrix
 * they form. The constructor computes that inverse, and the factories and the transform go through
 * it, so the two matrices stay in step. Point and ray tests multiply by the inverse to reach a
 * frame where the box is the cube -1..1, while the plane test and the enclosing sphere work on the
 * half-axes directly.
 */
#include "map/tiles/geo/OrientedBoundingBox.h"

#include "map/tiles/geo/BoundingRegion.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <limits>
#include <numbers>

namespace vesk::map::tiles {
namespace {

glm::dmat3 safeInverse(const glm::dmat3 &m)
{
    const double det = glm::determinant(m);
    // Dividing by a zero or non-finite determinant would fill the inverse with infinities or NaN,
    // which every later point and ray test would inherit.
    if (std::abs(det) > 1e-300 && std::isfinite(det))
        return glm::inverse(m);
    // A flat box: invert each axis on its own (the axes this layer makes are
    // orthogonal), leaving a zero axis at zero.
    glm::dmat3 inverse(0.0);
    // glm matrices are indexed column first, so this writes each axis into a row. An axis (0, 0,
    // 4) has squared length 16 and gives the row (0, 0, 1/4), which maps the axis's tip to 1.
    for (int i = 0; i < 3; ++i) {
        const double lengthSquared = glm::dot(m[i], m[i]);
        if (lengthSquared > 0.0)
            for (int r = 0; r < 3; ++r)
                inverse[r][i] = m[i][r] / lengthSquared;
    }
    return inverse;
}

} // namespace

OrientedBoundingBox::OrientedBoundingBox(const glm::dvec3 &center, const glm::dmat3 &halfAxes)
    : m_center(center), m_halfAxes(halfAxes), m_inverseHalfAxes(safeInverse(halfAxes))
{}

OrientedBoundingBox OrientedBoundingBox::fromBoxArray(std::span<const double, 12> box)
{
    return OrientedBoundingBox(glm::dvec3(box[0], box[1], box[2]),
                               glm::dmat3(box[3], box[4], box[5], box[6], box[7], box[8], box[9], box[10], box[11]));
}

OrientedBoundingBox OrientedBoundingBox::fromRegion(const BoundingRegion &region)
{
    const GlobeRectangle &rectangle = region.getRectangle();
    const Ellipsoid &ellipsoid = region.getEllipsoid();
    const double west = rectangle.getWest();
    const double south = rectangle.getSouth();
    const double width = rectangle.computeWidth();
    // A rectangle whose south lies above its north counts as zero height, which collapses the grid
    // onto the south edge.
    const double height = std::max(0.0, rectangle.computeHeight());
    const double low = region.getMinimumHeight();
    const double high = std::max(low, region.getMaximumHeight());

    // The box holds a grid of points at both heights; between grid points
    // the surface bulges outwards by at most the sagitta of the spacing,
    // which pads the box on every side.
    const bool large = width > std::numbers::pi / 2 || height > std::numbers::pi / 4;
    const int steps = large ? 16 : 4;
    const double spacing = std::max(width, height) / steps;
    const double outerRadius = ellipsoid.getMaximumRadius() + std::max(0.0, high);
    // A chord spanning angle s lies at most R(1 - cos(s/2)) below its arc. A region 0.1 radians
    // wide has 4 steps of 0.025, which on WGS84 at height 0 gives about 498 m, plus 1 m of slack.
    const double pad = outerRadius * (1.0 - std::cos(std::min(spacing, std::numbers::pi) / 2.0)) + 1.0;

    glm::dmat3 axes(1.0);
    glm::dvec3 origin(0.0);
    // A small region gets an east, north, up frame at its centre, so the box lies flat against the
    // ground; a large one keeps the identity axes and the zero origin.
    if (!large) {
        const Cartographic centre = rectangle.computeCenter();
        origin = ellipsoid.cartographicToCartesian(centre);
        const glm::dvec3 up = ellipsoid.geodeticSurfaceNormal(centre);
        glm::dvec3 east = glm::cross(glm::dvec3(0.0, 0.0, 1.0), up);
        // At a pole, up is parallel to z and the cross product vanishes; normalising it would
        // divide by zero, so the y axis stands in for east.
        if (glm::dot(east, east) < 1e-20)
            east = glm::dvec3(0.0, 1.0, 0.0);
        east = glm::normalize(east);
        const glm::dvec3 north = glm::cross(up, east);
        axes = glm::dmat3(east, north, up);
    }
    // The corners start reversed, so the first grid point sets both.
    glm::dvec3 lowCorner(std::numeric_limits<double>::max());
    glm::dvec3 highCorner(std::numeric_limits<double>::lowest());
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            const double lon = west + width * i / steps;
            const double lat = south + height * j / steps;
            for (double h : {low, high}) {
                const glm::dvec3 p = ellipsoid.cartographicToCartesian(Cartographic(lon, lat, h)) - origin;
                // The axes are unit length and orthogonal, so the dot products are the point's
                // coordinates in the box's frame.
                const glm::dvec3 local(glm::dot(p, axes[0]), glm::dot(p, axes[1]), glm::dot(p, axes[2]));
                lowCorner = glm::min(lowCorner, local);
                highCorner = glm::max(highCorner, local);
            }
        }
    }
    lowCorner -= glm::dvec3(pad);
    highCorner += glm::dvec3(pad);
    const glm::dvec3 middle = (lowCorner + highCorner) * 0.5;
    const glm::dvec3 half = (highCorner - lowCorner) * 0.5;
    // The grid's extent need not be centred on the origin, as the ground curves away below the
    // tangent plane, so the centre is moved to the middle of the extent.
    const glm::dvec3 center = origin + axes * middle;
    return OrientedBoundingBox(center, glm::dmat3(axes[0] * half.x, axes[1] * half.y, axes[2] * half.z));
}

glm::dvec3 OrientedBoundingBox::getLengths() const
{
    return {glm::length(m_halfAxes[0]), glm::length(m_halfAxes[1]), glm::length(m_halfAxes[2])};
}

// The radius is the box's half-extent along the normal. With half-axes of 1, 2 and 3 along x, y
// and z and a z normal it is 3: a centre 5 above the plane is inside, one 2 above intersects. The
// outside test comes first, so a flat box lying in the plane counts as outside.
CullingResult OrientedBoundingBox::intersectPlane(const Plane &plane) const
{
    const glm::dvec3 &n = plane.normal;
    const double radius =
        std::abs(glm::dot(n, m_halfAxes[0])) + std::abs(glm::dot(n, m_halfAxes[1])) + std::abs(glm::dot(n, m_halfAxes[2]));
    const double d = plane.signedDistance(m_center);
    if (d <= -radius)
        return CullingResult::Outside;
    if (d >= radius)
        return CullingResult::Inside;
    return CullingResult::Intersecting;
}

double OrientedBoundingBox::computeDistanceSquaredToPosition(const glm::dvec3 &position) const
{
    // In the box's unit frame each coordinate beyond ±1 is outside by the
    // excess times that axis's length.
    const glm::dvec3 local = m_inverseHalfAxes * (position - m_center);
    const glm::dvec3 lengths = getLengths();
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // A local coordinate of 1.5 on an axis of half-length 10 is 5 m outside and adds 25.
        // Summing the squares relies on the axes being orthogonal.
        const double excess = std::abs(local[i]) - 1.0;
        if (excess > 0.0) {
            const double metres = excess * lengths[i];
            sum += metres * metres;
        }
    }
    return sum;
}

bool OrientedBoundingBox::contains(const glm::dvec3 &position) const
{
    const glm::dvec3 local = m_inverseHalfAxes * (position - m_center);
    return std::abs(local.x) <= 1.0 && std::abs(local.y) <= 1.0 && std::abs(local.z) <= 1.0;
}

std::optional<double> OrientedBoundingBox::intersectRay(const Ray &ray) const
{
    // Slab test in the box's unit frame, where points along the ray keep
    // their parameter.
    const double scale = glm::length(ray.direction);
    // Written as a negation so that a NaN length is refused along with zero.
    if (!(scale > 0.0))
        return std::nullopt;
    const glm::dvec3 origin = m_inverseHalfAxes * (ray.origin - m_center);
    const glm::dvec3 direction = m_inverseHalfAxes * ray.direction;
    // Starting at 0 gives 0 for a ray that begins inside, and makes a box behind the origin miss,
    // as its leave value is negative.
    double enter = 0.0;
    double leave = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to a pair of faces cannot be divided by its direction; it misses if it
        // starts outside them, and otherwise that axis sets no limit.
        if (std::abs(direction[i]) < 1e-300) {
            if (std::abs(origin[i]) > 1.0)
                return std::nullopt;
            continue;
        }
        double t0 = (-1.0 - origin[i]) / direction[i];
        double t1 = (1.0 - origin[i]) / direction[i];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return std::nullopt;
    }
    // The direction was not normalised, so the parameter is scaled to a distance: a parameter of 2
    // along a direction of length 2 is 4 m.
    return enter * scale;
}

// Four corners are enough, since the other four mirror them through the centre. Orthogonal
// half-axes of 3, 4 and 12 give a radius of 13.
BoundingSphere OrientedBoundingBox::toSphere() const
{
    double radius = 0.0;
    for (int sy : {-1, 1})
        for (int sz : {-1, 1})
            radius = std::max(radius, glm::length(m_halfAxes[0] + double(sy) * m_halfAxes[1] + double(sz) * m_halfAxes[2]));
    return BoundingSphere(m_center, radius);
}

OrientedBoundingBox OrientedBoundingBox::transform(const glm::dmat4 &t) const
{
    const glm::dvec3 center = glm::dvec3(t * glm::dvec4(m_center, 1.0));
    // Half-axes are directions, so they take the matrix's linear part without its translation.
    const glm::dmat3 linear(t);
    return OrientedBoundingBox(center, linear * m_halfAxes);
}

} // namespace vesk::map::tiles
