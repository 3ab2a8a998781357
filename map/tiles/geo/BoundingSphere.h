#pragma once

#include "map/tiles/geo/Plane.h"
#include "map/tiles/geo/Ray.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <span>

namespace vesk::map::tiles {

// A sphere in an Earth-fixed frame (metres).
class BoundingSphere {
public:
    BoundingSphere(const glm::dvec3 &center, double radius);

    // The smallest sphere about the points' box centre holding them all;
    // radius 0 at the origin for no points.
    static BoundingSphere fromPoints(std::span<const glm::dvec3> points);

    const glm::dvec3 &getCenter() const { return m_center; }
    double getRadius() const { return m_radius; }

    CullingResult intersectPlane(const Plane &plane) const;
    // Squared distance from a point to the sphere; 0 inside it.
    double computeDistanceSquaredToPosition(const glm::dvec3 &position) const;
    bool contains(const glm::dvec3 &position) const;
    // Distance along the ray to the first point of the sphere it meets (0
    // when it starts inside); nothing when it misses.
    std::optional<double> intersectRay(const Ray &ray) const;
    // The sphere moved by an affine transform (the radius grows by the
    // largest axis scale).
    BoundingSphere transform(const glm::dmat4 &transformation) const;

private:
    glm::dvec3 m_center;
    double m_radius;
};

} // namespace vesk::map::tiles
