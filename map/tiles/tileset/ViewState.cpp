/*
 * Turns one camera into the tests a tileset selects tiles by: is a volume in view, how far is it,
 * and how many pixels its error covers. The constructor does the trigonometry once, storing four
 * side planes, the error denominator and the cartographic position. The const queries then only
 * read that state, so a moved camera needs a new ViewState.
 */
#include "map/tiles/tileset/ViewState.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <numbers>

namespace vesk::map::tiles {
namespace {

glm::dvec3 normalizedOr(const glm::dvec3 &v, const glm::dvec3 &fallback)
{
    // A zero vector would divide to NaN and spread into every plane, so zero, infinite and NaN
    // lengths take the fallback.
    const double length = glm::length(v);
    return length > 0.0 && std::isfinite(length) ? v / length : fallback;
}

double clampedFieldOfView(double angle)
{
    // Tested before the clamp because NaN passes through std::clamp unchanged; the default is 60
    // degrees.
    if (!std::isfinite(angle))
        return std::numbers::pi / 3;
    // Zero would make the error denominator 0, and at π the tangent of the half angle has its
    // pole.
    return std::clamp(angle, 1e-6, std::numbers::pi - 1e-6);
}

} // namespace

ViewState ViewState::create(const glm::dvec3 &position, const glm::dvec3 &direction, const glm::dvec3 &up,
                            const glm::dvec2 &viewportSize, double horizontalFieldOfView, double verticalFieldOfView,
                            const Ellipsoid &ellipsoid)
{
    return ViewState(position, direction, up, viewportSize, horizontalFieldOfView, verticalFieldOfView, ellipsoid);
}

ViewState::ViewState(const glm::dvec3 &position, const glm::dvec3 &direction, const glm::dvec3 &up,
                     const glm::dvec2 &viewportSize, double horizontalFieldOfView, double verticalFieldOfView,
                     const Ellipsoid &ellipsoid)
    : m_position(position), m_direction(normalizedOr(direction, glm::dvec3(0.0, 0.0, -1.0))), m_up(0.0),
      m_viewportSize(glm::max(viewportSize, glm::dvec2(1.0))), m_horizontalFieldOfView(clampedFieldOfView(horizontalFieldOfView)),
      m_verticalFieldOfView(clampedFieldOfView(verticalFieldOfView)),
      m_sseDenominator(2.0 * std::tan(m_verticalFieldOfView * 0.5)),
      m_positionCartographic(ellipsoid.cartesianToCartographic(position))
{
    // Up made orthogonal to the direction; any perpendicular when the two
    // are parallel.
    glm::dvec3 side = glm::cross(m_direction, up);
    // The squared length is compared, so this catches cross products shorter than 1e-12. Looking
    // along (0, 0, -1) with up (0, 0, 1), the x axis is used instead, giving right (0, -1, 0) and
    // up (1, 0, 0).
    if (glm::dot(side, side) < 1e-24)
        side = glm::cross(m_direction, std::abs(m_direction.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0));
    const glm::dvec3 right = glm::normalize(side);
    m_up = glm::normalize(glm::cross(right, m_direction));

    // Side planes through the eye; each normal points into the view.
    const double halfH = m_horizontalFieldOfView * 0.5;
    const double halfV = m_verticalFieldOfView * 0.5;
    // At a 90 degree field of view this is (direction + right) / √2, perpendicular to the view's
    // left edge.
    const glm::dvec3 leftNormal = glm::normalize(m_direction * std::sin(halfH) + right * std::cos(halfH));
    const glm::dvec3 rightNormal = glm::normalize(m_direction * std::sin(halfH) - right * std::cos(halfH));
    const glm::dvec3 topNormal = glm::normalize(m_direction * std::sin(halfV) - m_up * std::cos(halfV));
    const glm::dvec3 bottomNormal = glm::normalize(m_direction * std::sin(halfV) + m_up * std::cos(halfV));
    m_planes = {Plane::fromPointNormal(position, leftNormal), Plane::fromPointNormal(position, rightNormal),
                Plane::fromPointNormal(position, topNormal), Plane::fromPointNormal(position, bottomNormal)};
}

bool ViewState::isBoundingVolumeVisible(const BoundingVolume &volume, const OrientedBoundingBox *given) const
{
    if (const auto *sphere = std::get_if<BoundingSphere>(&volume)) {
        for (const Plane &plane : m_planes)
            if (sphere->intersectPlane(plane) == CullingResult::Outside)
                return false;
        return true;
    }
    const OrientedBoundingBox box = given ? *given : boundingBoxOf(volume);
    for (const Plane &plane : m_planes)
        if (box.intersectPlane(plane) == CullingResult::Outside)
            return false;
    // Conservative: a box beyond a corner of the view may be outside no single plane and still
    // count as visible.
    return true;
}

double ViewState::computeDistanceSquaredToBoundingVolume(const BoundingVolume &volume, const OrientedBoundingBox *given) const
{
    if (const auto *sphere = std::get_if<BoundingSphere>(&volume))
        return sphere->computeDistanceSquaredToPosition(m_position);
    if (const BoundingRegion *region = boundingRegionOf(volume)) {
        // Inside the region's footprint and height range the camera is in
        // the tile.
        if (m_positionCartographic && region->contains(*m_positionCartographic))
            return 0.0;
    }
    return (given ? *given : boundingBoxOf(volume)).computeDistanceSquaredToPosition(m_position);
}

double ViewState::computeScreenSpaceError(double geometricError, double distance) const
{
    // Keeps the division finite when the camera is inside the volume and the distance is 0. For
    // scale, 10 m of error at 500 m, 1000 pixels high with a 90 degree vertical field, gives 10 *
    // 1000 / (500 * 2) = 10 pixels.
    const double d = std::max(distance, 1e-7);
    return geometricError * m_viewportSize.y / (d * m_sseDenominator);
}

} // namespace vesk::map::tiles
