#pragma once

#include "map/engine/facade/MapFacade.h"
#include "map/engine/scenes/SceneFeature.h"
#include "map/engine/scenes/SceneMesh.h"

#include <array>
#include <cstdint>
#include <vector>

// Extruded buildings of one vector tile: footprints clipped to the tile,
// flat roofs and shaded walls, no wall on an edge the tile border made.
namespace vesk::map::engine {

// One ring in tile units: (u, v) = (fractional column − x, fractional row −
// y); (0, 0) is the tile's north-west corner, u grows east, v south. Open;
// `borderEdge[i]` is set when the edge from point i to point i + 1 (modulo
// the count) lies on the tile border.
struct ClippedRing {
    std::vector<std::array<double, 2>> points;
    std::vector<bool> borderEdge;
};

struct BuildingFootprint {
    std::vector<ClippedRing> rings; // outer ring, then holes
    double minHeight = 0.0;         // "render_min_height", at least 0
    double height = 0.0;            // "render_height", else "height", else 0
    double centroidLat = 0.0, centroidLon = 0.0;
    uint64_t firstSample = 0; // index of this building's first sample point
};

// Footprints and the points whose ground heights the mesh needs: for each
// footprint its centroid, then every point of every ring.
struct TileBuildings {
    std::vector<BuildingFootprint> footprints;
    std::vector<vesk::map::engine::GeoPoint> samples;
};

// Sutherland–Hodgman clipping of a ring to the unit square, points closer
// than 1e-9 merged, border edges flagged.
ClippedRing clipRingToTile(const std::vector<std::array<double, 2>> &ring);

// The buildings of the decoded "building" features of tile (level, x, y).
TileBuildings extractBuildings(int32_t level, int64_t x, int64_t y, const std::vector<SceneFeature> &features);

// Roofs and walls of all footprints as one mesh; `heights` holds one ground
// height per sample point (missing or non-finite heights count as 0);
// positions are offsets from `centre`.
SceneMesh buildBuildingMesh(int32_t level, int64_t x, int64_t y, const TileBuildings &buildings,
                            const std::vector<double> &heights, const glm::dvec3 &centre);

} // namespace vesk::map::engine
