#pragma once

#include <glm/vec3.hpp>

namespace vesk::map::tiles {

// The points p with dot(normal, p) + distance = 0; `normal` is unit length.
// The side the normal points to is the inside of a culling volume.
struct Plane {
    glm::dvec3 normal{0.0, 0.0, 1.0};
    double distance = 0.0;

    // A plane through `point` with the given unit normal.
    static Plane fromPointNormal(const glm::dvec3 &point, const glm::dvec3 &normal);
    // Signed distance of a point: positive on the normal's side.
    double signedDistance(const glm::dvec3 &point) const;
};

// Where a volume lies against a plane: wholly on the normal's side, wholly
// on the other side, or across it.
enum class CullingResult { Outside = -1, Intersecting = 0, Inside = 1 };

} // namespace vesk::map::tiles
