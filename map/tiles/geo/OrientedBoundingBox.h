#pragma once

#include "map/tiles/geo/BoundingSphere.h"
#include "map/tiles/geo/Plane.h"
#include "map/tiles/geo/Ray.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <span>

namespace vesk::map::tiles {

class BoundingRegion;

// A box in an Earth-fixed frame (metres): a centre and three half-axes, the
// columns of `halfAxes`, which need not be orthogonal to each other in
// general but are for every box this layer makes.
class OrientedBoundingBox {
public:
    OrientedBoundingBox(const glm::dvec3 &center, const glm::dmat3 &halfAxes);

    // The 3D Tiles "box" array: centre, then the three half-axis vectors.
    static OrientedBoundingBox fromBoxArray(std::span<const double, 12> box);
    // A box holding a globe region, its curved surface included. Regions
    // wider than a quarter of the globe get a box aligned with the
    // Earth-fixed axes.
    static OrientedBoundingBox fromRegion(const BoundingRegion &region);

    const glm::dvec3 &getCenter() const { return m_center; }
    const glm::dmat3 &getHalfAxes() const { return m_halfAxes; }
    // Half the box's length along each of its axes.
    glm::dvec3 getLengths() const;

    CullingResult intersectPlane(const Plane &plane) const;
    // Squared distance from a point to the box; 0 inside it.
    double computeDistanceSquaredToPosition(const glm::dvec3 &position) const;
    bool contains(const glm::dvec3 &position) const;
    // Distance along the ray to where it enters the box (0 when it starts
    // inside); nothing when it misses.
    std::optional<double> intersectRay(const Ray &ray) const;
    BoundingSphere toSphere() const;
    OrientedBoundingBox transform(const glm::dmat4 &transformation) const;

private:
    glm::dvec3 m_center;
    glm::dmat3 m_halfAxes;
    glm::dmat3 m_inverseHalfAxes;
};

} // namespace vesk::map::tiles
