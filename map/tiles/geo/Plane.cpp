/*
 * Keeps a plane as normal and offset: a z normal through height 5 stores -5, so height 7 measures
 * 2.
 */
#include "map/tiles/geo/Plane.h"

#include <glm/geometric.hpp>

namespace vesk::map::tiles {

Plane Plane::fromPointNormal(const glm::dvec3 &point, const glm::dvec3 &normal) { return {normal, -glm::dot(normal, point)}; }

double Plane::signedDistance(const glm::dvec3 &point) const { return glm::dot(normal, point) + distance; }

} // namespace vesk::map::tiles
