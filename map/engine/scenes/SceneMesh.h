#pragma once

#include "map/engine/terrain/GltfModelBuilder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <glm/vec3.hpp>
#include <limits>

// What the building and tree meshes share: one mesh record per tile, its
// positions float offsets from the tile centre, its colours baked in.
namespace vesk::map::engine {

using SceneColour = std::array<uint8_t, 4>; // red, green, blue, alpha

// One tile's mesh and the heights it spans (the least base and the
// greatest top of what was built; +max and -max when nothing was).
struct SceneMesh {
    MeshArrays mesh;
    double minimumHeight = std::numeric_limits<double>::max();
    double maximumHeight = -std::numeric_limits<double>::max();
    bool empty() const { return mesh.indices.empty(); }
};

// Red, green and blue times `factor`, rounded half away from zero, within
// 0..255; alpha 255.
SceneColour scaleColour(const SceneColour &colour, double factor);

// The Earth-fixed WGS84 position of (longitude, latitude in degrees,
// height in metres) minus `centre`, computed in doubles.
glm::dvec3 relativePosition(double longitude, double latitude, double height, const glm::dvec3 &centre);

// Appends one vertex: a position stored as floats and a colour.
void appendVertex(MeshArrays &mesh, const glm::dvec3 &position, const SceneColour &colour);

// Heights that are NaN or infinite count as 0.
inline double groundOrZero(double h) { return std::isfinite(h) ? h : 0.0; }

} // namespace vesk::map::engine
