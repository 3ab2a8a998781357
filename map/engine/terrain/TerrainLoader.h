#pragma once

#include "map/engine/terrain/ElevationSource.h"
#include "map/engine/terrain/GltfModelBuilder.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/tileset/Tileset.h"

#include <array>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <memory>
#include <vector>

namespace vesk::map::engine {

// What the renderer reads from a terrain tile's model, besides the
// "_VESK_GEO" (longitude and latitude offsets from the tile's west and
// south edges, degrees, VEC2 float) and "_VESK_SHADE" (shading factor,
// SCALAR float, 1.0 on flat ground) vertex attributes:
// - "veskGeoOrigin": [west, south] of the tile in degrees;
// - "veskGrid": [level, x, y, rows, rowOffset]; the first rows × 65
//   vertices are the height grid, row by row from the north and west to
//   east within a row; rows is 65, 66 or 67; rowOffset is 1 when the first
//   stored row is the north-pole row (tiles of row y = 0), else 0. The
//   skirt vertices follow the grid.
// Positions are Earth-fixed metres minus the tile transform's translation.
inline constexpr const char *kGeoOriginExtra = "veskGeoOrigin";
inline constexpr const char *kGridExtra = "veskGrid";
// Samples per grid row and column.
inline constexpr int kTerrainGridSize = 65;
// The deepest terrain level.
inline constexpr int kDeepestTerrainLevel = 22;

// The area of a Web Mercator XYZ tile in radians; the top row reaches the
// north pole and the bottom row the south pole.
vesk::map::tiles::GlobeRectangle tileRectangle(int32_t level, int64_t x, int64_t y);

// The heights a region of unknown ground spans, the root's.
inline constexpr double kRootMinHeight = -500.0;
inline constexpr double kRootMaxHeight = 9000.0;

// A tile of `loader` for the Web Mercator tile (level, x, y) over its
// `rectangle` (tileRectangle): the quadtree id, replace refinement and a
// transform to the rectangle's centre on the ellipsoid. Its bounding volume
// and geometric error are the caller's to give.
vesk::map::tiles::Tile quadtreeTile(vesk::map::tiles::TilesetContentLoader *loader, int32_t level, int64_t x, int64_t y,
                                    const vesk::map::tiles::GlobeRectangle &rectangle);

// The root of a quadtree tileset of `loader`: no content, replace
// refinement, an infinite geometric error and the whole globe between the
// root heights as its region.
std::unique_ptr<vesk::map::tiles::Tile> quadtreeRoot(vesk::map::tiles::TilesetContentLoader *loader);

// max(cos φ, 0.05) × 154,134.67955991725 / 2^level, φ the rectangle's mean
// latitude clamped to ±1.5 rad.
double terrainGeometricError(int32_t level, const vesk::map::tiles::GlobeRectangle &rectangle);

// What a tile's load carries from the request to the mesh builder.
struct TerrainTileJob {
    int32_t level = 0;
    int64_t x = 0;
    int64_t y = 0;
    glm::dmat4 transform{1.0};
    double geometricError = 0.0;
    std::array<double, 4> rectangle{}; // west, south, east, north in radians
    std::shared_ptr<const ElevationStack> elevation;
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor;
};

// The height tiles of the eight terrain tiles around one, for each source
// in stack order like the tile's own: index (dy + 1) × 3 + (dx + 1) for the
// tile dx columns east and dy rows south, the middle (4) unused. An empty
// list, or null tiles, where there is no neighbour (beyond the poles or the
// antimeridian) or no data.
struct TerrainNeighbours {
    std::array<std::vector<std::shared_ptr<const HeightTile>>, 9> tiles;
};

// The terrain mesh of one tile: a 65-column grid of heights from the
// stack's tiles (`tiles` holds one height tile or null per source, in stack
// order), skirts, shading; heights the sources do not know are 0.
// A source's height on the tile's edge is the mean of what its height
// tiles of the terrain tiles meeting there give for it (the tile's own and
// those of `around`), so that two tiles sharing an edge give it the same
// heights: with pixel-is-area heights that mean is the blend between the
// last pixel centre on one side and the first on the other. The shading at
// the edge reads heights one grid step beyond it from `around` too. Without
// neighbours the edge takes the tile's own heights.
vesk::map::tiles::TileLoadResult buildTerrainMesh(const TerrainTileJob &job,
                                                  const std::vector<std::shared_ptr<const HeightTile>> &tiles,
                                                  const TerrainNeighbours &around = {});

// Turns an elevation stack into a quadtree of terrain meshes in the Web
// Mercator tiling, levels 0 to 22. Immutable: a new stack needs a new
// loader.
class TerrainLoader final : public vesk::map::tiles::TilesetContentLoader {
public:
    explicit TerrainLoader(std::shared_ptr<const ElevationStack> elevation);

    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResult>
    loadTileContent(const vesk::map::tiles::TileLoadInput &input) override;
    vesk::map::tiles::TileChildrenResult
    createTileChildren(const vesk::map::tiles::Tile &tile,
                       const vesk::map::tiles::Ellipsoid &ellipsoid = vesk::map::tiles::Ellipsoid::WGS84) override;

    const std::shared_ptr<const ElevationStack> &elevation() const { return m_elevation; }

private:
    std::shared_ptr<const ElevationStack> m_elevation;
};

// Appends a child tile of `loader` for (level, x, y) to `children`, its
// region loosely between the two heights.
void addTerrainChildTile(TerrainLoader *loader, const vesk::map::tiles::Tile *parent,
                         std::vector<vesk::map::tiles::Tile> &children, int32_t level, int64_t x, int64_t y, double minHeight,
                         double maxHeight);

// A terrain tileset over the stack (an empty stack gives the smooth
// ellipsoid).
std::unique_ptr<vesk::map::tiles::Tileset> makeTerrainTileset(const vesk::map::tiles::TilesetExternals &externals,
                                                              const vesk::map::tiles::TilesetOptions &options,
                                                              std::shared_ptr<const ElevationStack> elevation);

} // namespace vesk::map::engine
