/*
 * Builds the globe's terrain as a quadtree of Web Mercator tiles whose meshes are made here from
 * height tiles. For each tile the loader gathers the height tiles of every source, its own and
 * those of the neighbours, and a worker then turns them into a grid with shading, overlay
 * coordinates and skirts. Neighbours are needed because heights on a shared edge are averaged over
 * the tiles that meet there. The height range found for a loaded tile bounds its children. Angles
 * are radians in rectangles and regions, and degrees in the grid and in calls to the sources.
 */
#include "map/engine/terrain/TerrainLoader.h"

#include "base/Angles.h"
#include "base/WebMercator.h"
#include "map/tiles/geo/Projections.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vesk::map::tiles;

namespace vesk::map::engine {
namespace {

using vesk::base::kDegreesPerRadian;
using vesk::base::kRadiansPerDegree;
using vesk::base::tileColumnToLon;
using vesk::base::tileRowToLat;

constexpr double kEquatorialRadius = 6378137.0;
// The columns on the antimeridian stop 0.0001° short of it, about 11 m at the equator. Vertices
// and height lookups use the same limit, so they agree on the place.
constexpr double kMaxColumnLongitude = 179.9999;
// The last grid index: 65 vertices a side enclose 64 cells.
constexpr int kLast = kTerrainGridSize - 1;

using HeightTiles = std::vector<std::shared_ptr<const HeightTile>>;

glm::dvec3 ecef(double latDegrees, double lonDegrees, double height)
{
    // Cartographic takes the longitude first, and radians.
    return Ellipsoid::WGS84.cartographicToCartesian(
        Cartographic(lonDegrees * kRadiansPerDegree, latDegrees * kRadiansPerDegree, height));
}

// The height tiles of the terrain tiles that meet at a place: one list per
// tile, each holding a tile or null per source in stack order.
using TouchingTiles = std::vector<const HeightTiles *>;

// The height of a place from the height tiles of the terrain tiles meeting
// there: the top-most source that knows it, in up to two passes (the first
// lets a deeper source below win over a coarser one above); NaN when none
// does. A source takes part where any of those tiles has its height tile,
// and gives the mean of what its height tiles give for the place.
double knownHeight(const ElevationStack &stack, const TouchingTiles &touching, int32_t level, double lat, double lon)
{
    const auto tileOf = [&](const HeightTiles *tiles, size_t i) -> const HeightTile * {
        return i < tiles->size() ? (*tiles)[i].get() : nullptr;
    };
    const auto anyTile = [&](size_t i) {
        return std::any_of(touching.begin(), touching.end(),
                           [&](const HeightTiles *tiles) { return tileOf(tiles, i) != nullptr; });
    };
    const size_t count = stack.sources.size();
    for (int pass = 0; pass < 2; ++pass) {
        // Counts down from the last source, which lies on top; the test before the decrement lets
        // the unsigned index end at 0.
        for (size_t i = count; i-- > 0;) {
            const ElevationSource &source = *stack.sources[i];
            if (!anyTile(i) || !source.covers(lat, lon))
                continue;
            // At level 14, with a top source to zoom 10 over one to zoom 14, the first pass skips
            // the top one and asks the deeper. If that knows nothing here, the second pass takes
            // the top one after all. At level 10 the top one is asked at once.
            if (pass == 0 && source.maxZoom() < level) {
                bool deeperBelow = false;
                for (size_t j = 0; j < i && !deeperBelow; ++j)
                    deeperBelow =
                        anyTile(j) && stack.sources[j]->maxZoom() > source.maxZoom() && stack.sources[j]->covers(lat, lon);
                if (deeperBelow)
                    continue;
            }
            // On a shared edge each height tile clamps to its own outermost pixels, so two
            // neighbours give different values for one place. Their mean, summed from north-west
            // to south-east whichever tile is being built, closes the gap when both sides hold the
            // same height tiles.
            double sum = 0.0;
            int known = 0;
            for (const HeightTiles *tiles : touching)
                if (const HeightTile *tile = tileOf(tiles, i)) {
                    const double h = sampleHeightTile(*tile, lat, lon);
                    if (std::isfinite(h)) {
                        sum += h;
                        ++known;
                    }
                }
            if (known > 0)
                return sum / known;
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The tiles (as offsets −1, 0 or 1 from the terrain tile) that a grid line
// at `index` (0 … 64 inside the tile, −1 and 65 one step beyond) touches:
// both tiles on an edge, else the one it lies in.
std::pair<int, int> touchedTiles(int index)
{
    if (index < 0)
        return {-1, -1};
    if (index == 0)
        return {-1, 0};
    if (index < kLast)
        return {0, 0};
    if (index == kLast)
        return {0, 1};
    return {1, 1};
}

} // namespace

GlobeRectangle tileRectangle(int32_t level, int64_t x, int64_t y)
{
    const double west = tileColumnToLon(double(x), level);
    const double east = tileColumnToLon(double(x + 1), level);
    // Web Mercator ends near 85.05°, so the first and last rows of tiles are stretched to the
    // poles to close the globe. The one tile of level 0 reaches both.
    const double north = y == 0 ? 90.0 : tileRowToLat(double(y), level);
    const double south = double(y + 1) == std::exp2(level) ? -90.0 : tileRowToLat(double(y + 1), level);
    return GlobeRectangle(west * kRadiansPerDegree, south * kRadiansPerDegree, east * kRadiansPerDegree,
                          north * kRadiansPerDegree);
}

double terrainGeometricError(int32_t level, const GlobeRectangle &rectangle)
{
    // The middle latitude, in radians, is kept off the poles so that the cosine stays above 0. The
    // error halves with each level and shrinks with latitude: 154,135 at level 0, about 54,495 for
    // a tile of level 1 (middle 45°), about 151 at level 10 on the equator.
    const double phi = std::clamp((rectangle.getNorth() + rectangle.getSouth()) * 0.5, -1.5, 1.5);
    return std::max(std::cos(phi), 0.05) * 154134.67955991725 / std::exp2(level);
}

// Expects one entry per source in `tiles` and in each neighbour list, in stack order. It works
// only on its arguments, which lets it run on a worker. The steps build on each other: row
// latitudes, then heights, then shading, then vertices, and last the indices that count on the
// vertex order.
TileLoadResult buildTerrainMesh(const TerrainTileJob &job, const HeightTiles &tiles, const TerrainNeighbours &around)
{
    // A job without a stack finds no heights and gives a flat tile.
    static const ElevationStack emptyStack;
    const ElevationStack &stack = job.elevation ? *job.elevation : emptyStack;
    const double west = job.rectangle[0] * kDegreesPerRadian;
    const double south = job.rectangle[1] * kDegreesPerRadian;
    const double east = job.rectangle[2] * kDegreesPerRadian;
    const bool northPole = job.y == 0;
    const bool southPole = double(job.y + 1) == std::exp2(job.level);

    // Rows from the north, with the pole rows of the top and bottom tiles.
    std::vector<double> rowLat;
    if (northPole)
        rowLat.push_back(90.0);
    // Rows are evenly spaced in the projection, not in degrees, so their latitudes are worked out
    // one by one.
    for (int i = 0; i <= kLast; ++i)
        rowLat.push_back(tileRowToLat(double(job.y) + double(i) / kLast, job.level));
    if (southPole)
        rowLat.push_back(-90.0);
    // 65 for most tiles, 66 with one pole row, 67 at level 0 with both.
    const int rows = int(rowLat.size());
    std::vector<double> colLon(kTerrainGridSize);
    for (int j = 0; j <= kLast; ++j)
        colLon[size_t(j)] =
            std::clamp(tileColumnToLon(double(job.x) + double(j) / kLast, job.level), -kMaxColumnLongitude, kMaxColumnLongitude);

    const auto isPoleRow = [&](int r) { return (northPole && r == 0) || (southPole && r == rows - 1); };
    // Vertex row r is grid row r − firstGridRow: in a tile at the north pole, vertex row 1 is the
    // tile's true northern edge, grid row 0.
    const int firstGridRow = northPole ? 1 : 0;
    const double tilesAcross = std::exp2(job.level);
    // The height at grid row i and column j (−1 … 65, measured from the
    // tile's north-west corner): the mean of the tiles that meet there, so
    // that every tile computes the same value for the same place.
    const auto gridHeight = [&](int i, int j) {
        const double lat = tileRowToLat(double(job.y) + double(i) / kLast, job.level);
        const double lon =
            std::clamp(tileColumnToLon(double(job.x) + double(j) / kLast, job.level), -kMaxColumnLongitude, kMaxColumnLongitude);
        // A corner such as i = 0, j = 64 yields offsets −1 and 0 in y and 0 and 1 in x, so four
        // tiles take part; a place inside yields only this tile.
        const auto [dyLow, dyHigh] = touchedTiles(i);
        const auto [dxLow, dxHigh] = touchedTiles(j);
        TouchingTiles touching;
        // Neighbours are numbered row by row from the north-west: 0 is north-west, 5 east, 8
        // south-east. Slot 4, the tile itself, is replaced by `tiles`.
        for (int dy = dyLow; dy <= dyHigh; ++dy)
            for (int dx = dxLow; dx <= dxHigh; ++dx)
                touching.push_back(dx == 0 && dy == 0 ? &tiles : &around.tiles[size_t((dy + 1) * 3 + dx + 1)]);
        return knownHeight(stack, touching, job.level, lat, lon);
    };
    std::vector<double> heights(size_t(rows) * kTerrainGridSize, 0.0);
    // The range covers the surface alone, without the skirts, and becomes the tile's bounding
    // region.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < kTerrainGridSize; ++j) {
            double h = 0.0;
            // Pole rows have height 0, and so does every place that no source knows; a NaN here
            // would spoil the vertices and the bounds.
            if (!isPoleRow(r)) {
                h = gridHeight(r - firstGridRow, j);
                if (!std::isfinite(h))
                    h = 0.0;
            }
            heights[size_t(r) * kTerrainGridSize + size_t(j)] = h;
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    const auto heightAt = [&](int r, int j) { return heights[size_t(r) * kTerrainGridSize + size_t(j)]; };
    // Heights one grid step beyond the edges, for the shading of the edge
    // vertices; NaN where no neighbour knows them (beyond the poles and the
    // antimeridian), and there the shading reads the edge itself.
    const auto beyondColumn = [&](int r, int j) {
        if (isPoleRow(r) || (j < 0 && job.x == 0) || (j > kLast && double(job.x + 1) == tilesAcross))
            return std::numeric_limits<double>::quiet_NaN();
        return gridHeight(r - firstGridRow, j);
    };
    std::vector<double> westBeyond(static_cast<size_t>(rows)), eastBeyond(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        westBeyond[size_t(r)] = beyondColumn(r, -1);
        eastBeyond[size_t(r)] = beyondColumn(r, kLast + 1);
    }
    std::vector<double> northBeyond(kTerrainGridSize, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> southBeyond(kTerrainGridSize, std::numeric_limits<double>::quiet_NaN());
    // The rows beyond need their own latitudes, since the spacing of rows changes with latitude.
    const double northBeyondLat = tileRowToLat(double(job.y) - 1.0 / kLast, job.level);
    const double southBeyondLat = tileRowToLat(double(job.y + 1) + 1.0 / kLast, job.level);
    for (int j = 0; j < kTerrainGridSize; ++j) {
        if (!northPole)
            northBeyond[size_t(j)] = gridHeight(-1, j);
        if (!southPole)
            southBeyond[size_t(j)] = gridHeight(kLast + 1, j);
    }

    // Shading: light from the north-west, 45° above the horizon.
    std::vector<float> shade(heights.size(), 1.0f);
    // The width of a grid step at the equator, about 611 m at level 10; the loop scales it by the
    // cosine of each row's latitude.
    const double columnMetres = (east - west) / kLast * kRadiansPerDegree * kEquatorialRadius;
    for (int r = 0; r < rows; ++r) {
        if (isPoleRow(r))
            continue;
        for (int j = 0; j < kTerrainGridSize; ++j) {
            // Neighbours one step either way, beyond the edge where a
            // neighbouring tile knows them, else clamped to the grid (the
            // cell itself, which makes no step).
            struct Neighbour {
                double height;
                double lat;
                bool stepped;
            };
            // Prefers the grid, then the height beyond the edge, then the vertex itself. In the
            // last case `stepped` is false, so the distance below shrinks along with the
            // difference.
            const auto neighbour = [&](bool inside, int nr, int nj, double beyond, double beyondLat) -> Neighbour {
                if (inside)
                    return {heightAt(nr, nj), rowLat[size_t(nr)], true};
                if (std::isfinite(beyond))
                    return {beyond, beyondLat, true};
                return {heightAt(r, j), rowLat[size_t(r)], false};
            };
            const Neighbour toEast = neighbour(j < kLast, r, j + 1, eastBeyond[size_t(r)], rowLat[size_t(r)]);
            const Neighbour toWest = neighbour(j > 0, r, j - 1, westBeyond[size_t(r)], rowLat[size_t(r)]);
            // 2 where both sides are known, 1 on an edge without a known neighbour, so the slope
            // is divided by the distance really spanned.
            const int steps = int(toEast.stepped) + int(toWest.stepped);
            const double dx = std::cos(rowLat[size_t(r)] * kRadiansPerDegree) * columnMetres * steps;
            // No width means no slope can be formed; the vertex keeps the shade 1.
            if (!(dx > 0.0))
                continue;
            const Neighbour toNorth = neighbour(r > 0, r - 1, j, northBeyond[size_t(j)], northBeyondLat);
            const Neighbour toSouth = neighbour(r + 1 < rows, r + 1, j, southBeyond[size_t(j)], southBeyondLat);
            // Taken from the latitudes the two heights belong to, which handles uneven rows and
            // one-sided steps alike.
            const double dy = (toNorth.lat - toSouth.lat) * kRadiansPerDegree * kEquatorialRadius;
            if (!(dy > 0.0))
                continue;
            // Both slopes are negated because a surface normal leans away from rising ground; x
            // points east and y north.
            const double gx = -(toEast.height - toWest.height) / dx;
            const double gy = -(toNorth.height - toSouth.height) / dy;
            const glm::dvec3 n = glm::normalize(glm::dvec3(gx, gy, 1.0));
            // Dividing by the light's upward part makes level ground exactly 1. Ground that rises
            // to the east at 45° faces west and gets about 1.21; ground that falls to the east at
            // 45° gets about 0.21. Slopes turned away from the light come out negative and are
            // clamped to 0.
            const double lit = glm::dot(n, glm::dvec3(-0.5, 0.5, 0.7071067811865476)) / 0.7071067811865476;
            shade[size_t(r) * kTerrainGridSize + size_t(j)] = float(std::clamp(lit, 0.0, 1.6));
        }
    }

    MeshArrays mesh;
    // Vertices are stored relative to the tile's own origin: at the Earth's radius a float can
    // only step by half a metre, too coarse for terrain seen from near.
    const glm::dvec3 origin(job.transform[3]);
    // Overlay coordinates run from 0 at the tile rectangle's west and south
    // edges to 1 at its east and north edges, in each projection (Web
    // Mercator clamps latitudes to its square, so pole rows sit on the edge).
    const double rw = job.rectangle[0], rs = job.rectangle[1], re = job.rectangle[2], rn = job.rectangle[3];
    const auto mercator = [](double latitude) {
        return vesk::map::tiles::WebMercatorProjection::geodeticLatitudeToMercatorAngle(latitude);
    };
    const double mercatorSouth = mercator(rs), mercatorNorth = mercator(rn);
    // An empty range gives 0 instead of a division by zero.
    const auto fraction = [](double value, double low, double high) {
        return high > low ? float((value - low) / (high - low)) : 0.0f;
    };
    // Appends to every vertex list in one go, which keeps one element per vertex in each; a list
    // of another length would not be used by the model builder.
    const auto pushVertex = [&](double lat, double lon, double h, float s) {
        const glm::dvec3 p = ecef(lat, lon, h) - origin;
        mesh.positions.insert(mesh.positions.end(), {float(p.x), float(p.y), float(p.z)});
        // Offsets from the south-west corner stay small enough for floats; the corner itself
        // travels in the model's extras.
        mesh.geo.insert(mesh.geo.end(), {float(lon - west), float(lat - south)});
        mesh.shade.push_back(s);
        const double lonRadians = lon * kRadiansPerDegree, latRadians = lat * kRadiansPerDegree;
        const float u = fraction(lonRadians, rw, re);
        mesh.overlay[0].insert(mesh.overlay[0].end(), {u, fraction(mercator(latRadians), mercatorSouth, mercatorNorth)});
        mesh.overlay[1].insert(mesh.overlay[1].end(), {u, fraction(latRadians, rs, rn)});
    };
    // Vertex (r, j) gets the index r × 65 + j. The cells and the skirts below both rely on this
    // order.
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < kTerrainGridSize; ++j)
            pushVertex(rowLat[size_t(r)], colLon[size_t(j)], heightAt(r, j), shade[size_t(r) * kTerrainGridSize + size_t(j)]);
    // The cells go in blocks of 8 x 8, row by row within a block: each
    // block's 128 triangles lie together in the index list, so that the
    // renderer can leave out the blocks a view does not show
    // (kReachChunkTriangles), and a block's vertices are shaded while they
    // are still at hand.
    constexpr int kBlock = 8;
    // The 64 columns divide evenly by 8, so only rows need a limit: with a pole row there are 65
    // rows of cells, and the last block is a single row high.
    for (int br = 0; br + 1 < rows; br += kBlock)
        for (int bj = 0; bj < kLast; bj += kBlock)
            for (int r = br; r < std::min(br + kBlock, rows - 1); ++r)
                for (int j = bj; j < bj + kBlock; ++j) {
                    // The cell's north-west corner. Both triangles run counter-clockwise seen from
                    // above: the first cell gives 0, 65, 1 and 1, 65, 66.
                    const uint32_t c = uint32_t(r * kTerrainGridSize + j);
                    mesh.indices.insert(mesh.indices.end(),
                                        {c, c + kTerrainGridSize, c + 1, c + 1, c + kTerrainGridSize, c + kTerrainGridSize + 1});
                }

    // Skirts hang below the four edges to hide cracks between levels.
    const double depth = std::clamp(job.geometricError * 5.0, 5.0, 100000.0);
    // The walking directions make all four skirts wind the same way, with their front towards the
    // tile's middle; `doubleSided` below lets them show from outside too.
    std::vector<std::vector<std::pair<int, int>>> edges(4);
    for (int j = 0; j <= kLast; ++j)
        edges[0].push_back({0, j});
    for (int j = kLast; j >= 0; --j)
        edges[1].push_back({rows - 1, j});
    for (int r = rows - 1; r >= 0; --r)
        edges[2].push_back({r, 0});
    for (int r = 0; r < rows; ++r)
        edges[3].push_back({r, kLast});
    for (const auto &edge : edges) {
        // The skirt's vertices are appended behind all earlier ones, so the grid's indices stay as
        // they are.
        const uint32_t base = uint32_t(mesh.positions.size() / 3);
        // Only the height differs from the edge vertex: the same place and shade let a skirt
        // continue the colours of the edge. With an error of 151 m it hangs about 753 m deep.
        for (const auto &[r, j] : edge)
            pushVertex(rowLat[size_t(r)], colLon[size_t(j)], heightAt(r, j) - depth,
                       shade[size_t(r) * kTerrainGridSize + size_t(j)]);
        // Each step along the edge adds two triangles between the grid's own vertices and the
        // lowered copies.
        for (size_t i = 0; i + 1 < edge.size(); ++i) {
            const uint32_t e0 = uint32_t(edge[i].first * kTerrainGridSize + edge[i].second);
            const uint32_t e1 = uint32_t(edge[i + 1].first * kTerrainGridSize + edge[i + 1].second);
            const uint32_t s0 = base + uint32_t(i);
            mesh.indices.insert(mesh.indices.end(), {e0, s0, e1, e1, s0, s0 + 1});
        }
    }
    mesh.colour = {1.0, 1.0, 1.0, 1.0};
    mesh.blend = false;
    mesh.doubleSided = true;

    // Even with both pole rows there are 67 × 65 + 264 = 4,619 vertices, so the indices fit into
    // unsigned shorts.
    tinygltf::Model model = buildGltfModel({mesh});
    // The builder has already put the up axis into the extras, so they are copied, added to and
    // stored back rather than replaced.
    tinygltf::Value::Object extras = model.extras.Get<tinygltf::Value::Object>();
    extras[kGeoOriginExtra] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(west), tinygltf::Value(south)});
    // A reader needs the row count and the pole flag to find grid row 0, since pole rows shift it.
    // Column and row go as doubles, which hold them exactly.
    extras[kGridExtra] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(int(job.level)), tinygltf::Value(double(job.x)),
                                                                tinygltf::Value(double(job.y)), tinygltf::Value(rows),
                                                                tinygltf::Value(northPole ? 1 : 0)});
    model.extras = tinygltf::Value(extras);

    TileLoadResult result;
    result.contentKind = std::move(model);
    result.glTFUpAxis = vesk::map::tiles::GltfUpAxis::Z;
    const GlobeRectangle rectangle(job.rectangle[0], job.rectangle[1], job.rectangle[2], job.rectangle[3]);
    // The heights really found replace the loose range the tile was created with, and
    // `createTileChildren` starts from them.
    result.updatedBoundingVolume = BoundingRegion(rectangle, lowest, highest, Ellipsoid::WGS84);
    result.pAssetAccessor = job.accessor;
    result.ellipsoid = Ellipsoid::WGS84;
    result.state = vesk::map::tiles::TileLoadResultState::Success;
    return result;
}

// A null stack becomes an empty one, so the methods can use `m_elevation` without a test.
TerrainLoader::TerrainLoader(std::shared_ptr<const ElevationStack> elevation)
    : m_elevation(elevation ? std::move(elevation) : std::make_shared<const ElevationStack>())
{}

vesk::map::tiles::Future<TileLoadResult> TerrainLoader::loadTileContent(const vesk::map::tiles::TileLoadInput &input)
{
    const QuadtreeTileID *id = vesk::map::tiles::quadtreeIdOf(input.tile.getTileID());
    if (!id)
        return input.asyncSystem.createResolvedFuture(TileLoadResult::createFailedResult(input.pAssetAccessor));
    // Everything the worker needs is copied into the job, so the later step does not touch the
    // tile itself.
    TerrainTileJob job;
    job.level = int32_t(id->level);
    job.x = id->x;
    job.y = id->y;
    job.transform = input.tile.getTransform();
    job.geometricError = input.tile.getGeometricError();
    const GlobeRectangle rectangle = tileRectangle(job.level, job.x, job.y);
    job.rectangle = {rectangle.getWest(), rectangle.getSouth(), rectangle.getEast(), rectangle.getNorth()};
    job.elevation = m_elevation;
    job.accessor = input.pAssetAccessor;

    const double w = rectangle.getWest() * kDegreesPerRadian, s = rectangle.getSouth() * kDegreesPerRadian;
    const double e = rectangle.getEast() * kDegreesPerRadian, n = rectangle.getNorth() * kDegreesPerRadian;
    // Per source the tile itself and then its eight neighbours (their edges
    // meet this tile's), in the order of TerrainNeighbours. Neighbours come
    // only from local sources (archives and folders): asking a host for a
    // ring of tiles around every view would multiply the requests a slow or
    // silent host holds up.
    const int64_t across = int64_t{1} << std::clamp(job.level, 0, 62);
    // Holds exactly nine futures per source; the worker finds its tiles by position alone.
    std::vector<vesk::map::tiles::Future<std::shared_ptr<const HeightTile>>> fetches;
    const auto none = [&] { return input.asyncSystem.createResolvedFuture(std::shared_ptr<const HeightTile>()); };
    for (const auto &source : m_elevation->sources) {
        const bool covered = source && (source->covers((n + s) / 2, (e + w) / 2) || source->covers(n, w) ||
                                        source->covers(n, e) || source->covers(s, w) || source->covers(s, e));
        const bool local = source && (source->archive() || source->urlTemplate().rfind("file:", 0) == 0);
        // −1 stands for the tile itself and 0 to 8 for the 3 × 3 block around it, where 4 would be
        // the tile again. For k = 5 the offsets are x + 1 and y + 0, the eastern neighbour.
        for (int k = -1; k < 9; ++k) {
            if (k == 4)
                continue;
            const int64_t x = k < 0 ? job.x : job.x + k % 3 - 1;
            const int64_t y = k < 0 ? job.y : job.y + k / 3 - 1;
            // Every case without a fetch still fills its slot; skipping one would shift all the
            // tiles after it. Columns do not wrap round the antimeridian.
            if (!covered || (k >= 0 && !local) || x < 0 || y < 0 || x >= across || y >= across) {
                fetches.push_back(none());
                continue;
            }
            // A source that fails is a source without data here.
            fetches.push_back(source->fetch(HeightTileId{job.level, x, y}).catchImmediately([](std::exception &&) {
                return std::shared_ptr<const HeightTile>();
            }));
        }
    }
    const size_t sources = m_elevation->sources.size();
    return input.asyncSystem.all(std::move(fetches)).thenInWorkerThread([job = std::move(job), sources](HeightTiles &&fetched) {
        HeightTiles tiles(sources);
        TerrainNeighbours around;
        // Slot 4 is sized as well but stays null, as the tile's own heights come in `tiles`.
        for (auto &set : around.tiles)
            set.resize(sources);
        for (size_t i = 0; i < sources; ++i) {
            tiles[i] = fetched[i * 9];
            // For source 1 the tile itself is at 9 and the neighbours at 10 to 17: k = 3 reads 13
            // and, with 4 left out, k = 5 reads 14.
            for (size_t k = 0, slot = 1; k < 9; ++k) {
                if (k == 4)
                    continue;
                around.tiles[k][i] = fetched[i * 9 + slot++];
            }
        }
        return buildTerrainMesh(job, tiles, around);
    });
}

vesk::map::tiles::TileChildrenResult TerrainLoader::createTileChildren(const Tile &tile, const Ellipsoid &)
{
    vesk::map::tiles::TileChildrenResult result;
    const QuadtreeTileID *id = vesk::map::tiles::quadtreeIdOf(tile.getTileID());
    // Refuses tiles without a quadtree id, such as the root, whose only child is made in
    // `makeTerrainTileset`.
    if (!id || id->level >= uint32_t(kDeepestTerrainLevel)) {
        result.state = vesk::map::tiles::TileLoadResultState::Failed;
        return result;
    }
    double low = kRootMinHeight;
    double high = kRootMaxHeight;
    // Matches only a plain region, such as a loaded tile's; a tile that still has its loose region
    // leaves the default range in force.
    if (const auto *region = std::get_if<BoundingRegion>(&tile.getBoundingVolume())) {
        // Finer levels can show higher peaks and deeper valleys than the parent's grid, hence a
        // tenth of the range and 50 m on each side: 200 to 1,200 m becomes 50 to 1,350 m.
        const double margin = (region->getMaximumHeight() - region->getMinimumHeight()) * 0.1;
        low = region->getMinimumHeight() - margin - 50.0;
        high = region->getMaximumHeight() + margin + 50.0;
    }
    const int32_t level = int32_t(id->level) + 1;
    // Tile (x, y) splits into columns 2x and 2x + 1 and rows 2y and 2y + 1, the reverse of
    // `HeightTileId::parent`. The widening comes before the doubling, so it cannot overflow 32
    // bits.
    const int64_t x = int64_t(id->x) * 2;
    const int64_t y = int64_t(id->y) * 2;
    result.children.reserve(4);
    addTerrainChildTile(this, &tile, result.children, level, x, y, low, high);
    addTerrainChildTile(this, &tile, result.children, level, x + 1, y, low, high);
    addTerrainChildTile(this, &tile, result.children, level, x, y + 1, low, high);
    addTerrainChildTile(this, &tile, result.children, level, x + 1, y + 1, low, high);
    result.state = vesk::map::tiles::TileLoadResultState::Success;
    return result;
}

Tile quadtreeTile(vesk::map::tiles::TilesetContentLoader *loader, int32_t level, int64_t x, int64_t y,
                  const GlobeRectangle &rectangle)
{
    Tile tile(loader);
    tile.setTileID(QuadtreeTileID(uint32_t(level), uint32_t(x), uint32_t(y)));
    tile.setRefine(vesk::map::tiles::TileRefine::Replace);
    const Cartographic centre = rectangle.computeCenter();
    // Only a shift to the rectangle's centre at height 0, without rotation: the mesh keeps the
    // Earth-centred axes, and `buildTerrainMesh` subtracts the same point from its vertices.
    glm::dmat4 transform(1.0);
    transform[3] =
        glm::dvec4(Ellipsoid::WGS84.cartographicToCartesian(Cartographic(centre.longitude, centre.latitude, 0.0)), 1.0);
    tile.setTransform(transform);
    return tile;
}

std::unique_ptr<Tile> quadtreeRoot(vesk::map::tiles::TilesetContentLoader *loader)
{
    auto root = std::make_unique<Tile>(loader, vesk::map::tiles::TileEmptyContent{});
    root->setRefine(vesk::map::tiles::TileRefine::Replace);
    // An infinite error means that the empty root never satisfies a view and its child is used
    // instead.
    root->setGeometricError(std::numeric_limits<double>::infinity());
    root->setBoundingVolume(BoundingRegion(GlobeRectangle::MAXIMUM, kRootMinHeight, kRootMaxHeight, Ellipsoid::WGS84));
    return root;
}

void addTerrainChildTile(TerrainLoader *loader, const Tile *, std::vector<Tile> &children, int32_t level, int64_t x, int64_t y,
                         double minHeight, double maxHeight)
{
    const GlobeRectangle rectangle = tileRectangle(level, x, y);
    Tile tile = quadtreeTile(loader, level, x, y, rectangle);
    // The heights are only an estimate until the tile is loaded, and the loose type says so.
    tile.setBoundingVolume(
        BoundingRegionWithLooseFittingHeights(BoundingRegion(rectangle, minHeight, maxHeight, Ellipsoid::WGS84)));
    tile.setGeometricError(terrainGeometricError(level, rectangle));
    children.push_back(std::move(tile));
}

std::unique_ptr<vesk::map::tiles::Tileset> makeTerrainTileset(const vesk::map::tiles::TilesetExternals &externals,
                                                              const vesk::map::tiles::TilesetOptions &options,
                                                              std::shared_ptr<const ElevationStack> elevation)
{
    // The tiles keep a plain pointer to the loader. Moving the unique_ptr into the tileset hands
    // over ownership without moving the loader, so that pointer stays valid.
    auto loader = std::make_unique<TerrainLoader>(std::move(elevation));
    std::unique_ptr<Tile> root = quadtreeRoot(loader.get());
    std::vector<Tile> children;
    // Level 0 is a single tile that covers the whole globe.
    addTerrainChildTile(loader.get(), root.get(), children, 0, 0, 0, kRootMinHeight, kRootMaxHeight);
    root->createChildTiles(std::move(children));
    return std::make_unique<vesk::map::tiles::Tileset>(externals, std::move(loader), std::move(root), options);
}

} // namespace vesk::map::engine
