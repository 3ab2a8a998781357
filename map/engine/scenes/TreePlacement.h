#pragma once

#include "map/engine/scenes/SceneFeature.h"
#include "map/engine/scenes/SceneMesh.h"

#include <cstdint>
#include <vector>

// Trees planted in the wooded polygons of a tile, repeatably: each tile
// seeds its own MT19937 generator from its coordinates. Every tree is a
// three-sided trunk and a crown of two six-sided cones, lit by a fixed
// light baked into the vertex colours.
namespace vesk::map::engine {

struct TreeInstance {
    double lat = 0.0, lon = 0.0; // degrees
    bool doubleCone = false;     // a double-cone crown, else two stacked cones
    float height = 0.0f;         // metres
    float brightness = 1.0f;     // 0.85 .. 1.10
    float rotation = 0.0f;       // radians about the vertical, 0 .. 2π
};

// At most this many trees stand in one tile.
inline constexpr size_t kMaxTreesPerTile = 15000;
// At most this many candidate points are drawn in one tile, whatever the
// wooded area, so that a large wood at a low zoom cannot stall a worker.
inline constexpr uint64_t kMaxTreeCandidatesPerTile = 10 * kMaxTreesPerTile;

// The generator's seed for tile (level, x, y), in wrapping 32-bit
// arithmetic.
uint32_t treeSeed(int32_t level, int64_t x, int64_t y);

// Plants trees in the features whose "class" is exactly "wood": 3,000
// candidates per square kilometre of each feature's box clipped to the tile,
// six draws per candidate, a tree where the candidate lies in the polygon.
std::vector<TreeInstance> placeTrees(int32_t level, int64_t x, int64_t y, const std::vector<SceneFeature> &features);

// A point on the ground and its local axes, Earth-fixed.
struct EnuFrame {
    glm::dvec3 origin, east, north, up;
};
EnuFrame enuFrame(double latitude, double longitude, double height);

// The trees' mesh; `heights` holds one ground height per tree (missing or
// non-finite heights count as 0); positions are offsets from `centre`.
SceneMesh buildTreeMesh(const std::vector<TreeInstance> &trees, const std::vector<double> &heights, const glm::dvec3 &centre);

} // namespace vesk::map::engine
