/*
 * Streams buildings or trees as a quadtree of tiles in which a single level carries models.
 * makeFeatureTileset creates the root and tile 0/0/0, createTileChildren splits tiles down to the
 * content level, and loadTileContent fetches and builds the tiles there. On a worker thread the
 * bytes are decoded to features, the features give points to sample, and the sampled heights go
 * with them into the mesh. A stage that finds nothing to build ends in an empty but successful
 * tile, while unreadable bytes throw.
 */
#include "map/engine/scenes/FeatureLoader.h"
#include "map/tiles/assets/CurlAssetAccessor.h"

#include "base/UrlTemplate.h"
#include "base/UrlText.h"
#include "map/engine/render/DrawLook.h"
#include "map/engine/scenes/BuildingGeometry.h"
#include "map/engine/scenes/MvtScene.h"
#include "map/engine/scenes/SceneFeature.h"
#include "map/engine/scenes/TreePlacement.h"
#include "map/engine/terrain/ElevationSampling.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/geo/BoundingRegion.h"

#include <algorithm>
#include <stdexcept>

using namespace vesk::map::tiles;

namespace vesk::map::engine {

namespace {

constexpr int32_t kDeepestContentLevel = 22;

// All that the later steps need, copied by value into their callbacks, because they run after
// loadTileContent has returned and must not refer to its input.
struct FeatureTileJob {
    explicit FeatureTileJob(vesk::map::tiles::AsyncSystem system) : asyncSystem(std::move(system)) {}
    vesk::map::tiles::AsyncSystem asyncSystem;
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor;
    std::shared_ptr<const ElevationStack> elevation;
    SceneKind kind = SceneKind::Buildings;
    bool geoJson = false;
    int32_t level = 0;
    int64_t x = 0, y = 0;
    glm::dvec3 centre{0.0};
    GlobeRectangle rectangle{0, 0, 0, 0};
    std::string url;
};

void addQuadtreeTile(vesk::map::tiles::TilesetContentLoader *loader, std::vector<Tile> &children, int32_t level, int64_t x,
                     int64_t y, int32_t contentLevel)
{
    const GlobeRectangle rectangle = tileRectangle(level, x, y);
    Tile tile = quadtreeTile(loader, level, x, y, rectangle);
    // The ground is not known yet, so the region spans the full root height range; modelTileResult
    // later supplies one fitted to the mesh.
    tile.setBoundingVolume(BoundingRegion(rectangle, kRootMinHeight, kRootMaxHeight, Ellipsoid::WGS84));
    // The large error above the content level makes the renderer keep refining through the empty
    // tiles; 0 marks a content tile as needing no further detail. For content level 14, levels 0
    // to 13 get 1000 and level 14 gets 0.
    tile.setGeometricError(level < contentLevel ? 1000.0 : 0.0);
    children.push_back(std::move(tile));
}

// Builds the mesh once the ground heights are known.
TileLoadResult finishTile(const FeatureTileJob &job, const std::vector<TreeInstance> &trees, const TileBuildings &buildings,
                          const std::vector<double> &heights)
{
    // Only the list matching the kind is filled; the other is empty and goes unused.
    const SceneMesh mesh = job.kind == SceneKind::Trees
                               ? buildTreeMesh(trees, heights, job.centre)
                               : buildBuildingMesh(job.level, job.x, job.y, buildings, heights, job.centre);
    if (mesh.empty())
        return emptyTileResult(job.accessor);
    return modelTileResult(mesh, job.rectangle, job.accessor);
}

// Runs in a worker thread once the request has finished. The early exits return futures that are
// already resolved; only the elevation lookup adds another asynchronous step.
vesk::map::tiles::Future<TileLoadResult> decodeAndBuild(const FeatureTileJob &job,
                                                        const std::shared_ptr<vesk::map::tiles::IAssetRequest> &request)
{
    const auto *response = request ? request->response() : nullptr;
    if (!response || (response->statusCode() != 0 && (response->statusCode() < 200 || response->statusCode() > 299)))
        return job.asyncSystem.createResolvedFuture(emptyTileResult(job.accessor));
    const auto bytes = response->data();
    const auto features =
        job.geoJson ? decodeGeoJsonScene(bytes)
                    : decodeMvtScene(bytes, job.kind == SceneKind::Trees ? "landcover" : "building", job.level, job.x, job.y);
    // A null result means the bytes could not be decoded, and the throw makes the tile fail. An
    // empty list means they were read but hold nothing, which is a success.
    if (!features)
        throw std::runtime_error("The scene tile " + job.url + " could not be read.");
    if (features->empty())
        return job.asyncSystem.createResolvedFuture(emptyTileResult(job.accessor));

    std::vector<vesk::map::engine::GeoPoint> samples;
    std::vector<TreeInstance> trees;
    TileBuildings buildings;
    if (job.kind == SceneKind::Trees) {
        trees = placeTrees(job.level, job.x, job.y, *features);
        if (trees.empty())
            return job.asyncSystem.createResolvedFuture(emptyTileResult(job.accessor));
        // One sample per tree in list order, so that heights[i] belongs to trees[i].
        samples.reserve(trees.size());
        for (const TreeInstance &t : trees)
            samples.push_back({t.lat, t.lon, std::nullopt});
    } else {
        buildings = extractBuildings(job.level, job.x, job.y, *features);
        if (buildings.footprints.empty())
            return job.asyncSystem.createResolvedFuture(emptyTileResult(job.accessor));
        // Copied rather than moved, as buildings is handed on whole to the mesh step while the
        // samples go to the elevation lookup.
        samples = buildings.samples;
    }
    // Without an elevation source the empty heights list makes each building stand at height 0.
    if (!job.elevation || job.elevation->sources.empty())
        return job.asyncSystem.createResolvedFuture(finishTile(job, trees, buildings, {}));
    // The job, trees and buildings are captured by value, since this function's locals are gone by
    // the time the heights arrive.
    return sampleElevation(job.asyncSystem, *job.elevation, std::move(samples), 10.0)
        .thenInWorkerThread([job, trees = std::move(trees), buildings = std::move(buildings)](std::vector<double> &&heights) {
            return finishTile(job, trees, buildings, heights);
        });
}

} // namespace

FeatureLoader::FeatureLoader(SceneKind kind, std::string urlTemplate, int32_t contentLevel,
                             std::shared_ptr<const ElevationStack> elevation)
    : m_kind(kind), m_urlTemplate(std::move(urlTemplate)), m_contentLevel(std::clamp(contentLevel, 0, kDeepestContentLevel)),
      m_elevation(std::move(elevation))
{
    const std::string path = vesk::base::urlPathLower(m_urlTemplate);
    auto endsWith = [&path](std::string_view s) {
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    // The format is decided once, from the template's ending, and applies to each tile. Both
    // endings are tested because ".geojson" does not end in ".json"; with any other ending the
    // tiles are decoded as vector tiles.
    m_geoJson = endsWith(".json") || endsWith(".geojson");
}

vesk::map::tiles::Future<TileLoadResult> FeatureLoader::loadTileContent(const vesk::map::tiles::TileLoadInput &input)
{
    const QuadtreeTileID *id = vesk::map::tiles::quadtreeIdOf(input.tile.getTileID());
    // Tiles above the content level, and those without a quadtree id, load as empty successes, so
    // refinement passes through them without a request.
    if (!id || int32_t(id->level) < m_contentLevel)
        return input.asyncSystem.createResolvedFuture(emptyTileResult(input.pAssetAccessor));
    FeatureTileJob job(input.asyncSystem);
    job.accessor = input.pAssetAccessor;
    job.elevation = m_elevation;
    job.kind = m_kind;
    job.geoJson = m_geoJson;
    job.level = int32_t(id->level);
    job.x = id->x;
    job.y = id->y;
    job.rectangle = tileRectangle(job.level, job.x, job.y);
    // The translation column of the tile's transform. Mesh positions are offsets from this point,
    // so the transform puts them back in place, and the small offsets keep their precision as
    // floats.
    job.centre = glm::dvec3(input.tile.getTransform()[3]);
    job.url = vesk::base::expandTileUrl(m_urlTemplate, job.level, job.x, job.y);
    if (!job.accessor)
        return input.asyncSystem.createResolvedFuture(emptyTileResult(nullptr));
    return job.accessor->get(input.asyncSystem, job.url, vesk::map::tiles::fetchLimitHeaders(vesk::base::FetchKind::VectorTile))
        .thenInWorkerThread(
            [job](std::shared_ptr<vesk::map::tiles::IAssetRequest> &&request) { return decodeAndBuild(job, request); });
}

vesk::map::tiles::TileChildrenResult FeatureLoader::createTileChildren(const Tile &tile, const Ellipsoid &)
{
    vesk::map::tiles::TileChildrenResult result;
    const QuadtreeTileID *id = vesk::map::tiles::quadtreeIdOf(tile.getTileID());
    // Failed is how the end of the tree is told: a content tile has no children, and a tile
    // without a quadtree id cannot be split by this scheme.
    if (!id || int32_t(id->level) >= m_contentLevel) {
        result.state = vesk::map::tiles::TileLoadResultState::Failed;
        return result;
    }
    const int32_t level = int32_t(id->level) + 1;
    // The four children double the parent's column and row: tile 3/5/2 splits into columns 10 and
    // 11 and rows 4 and 5 of level 4.
    const int64_t x = int64_t(id->x) * 2, y = int64_t(id->y) * 2;
    addQuadtreeTile(this, result.children, level, x, y, m_contentLevel);
    addQuadtreeTile(this, result.children, level, x + 1, y, m_contentLevel);
    addQuadtreeTile(this, result.children, level, x, y + 1, m_contentLevel);
    addQuadtreeTile(this, result.children, level, x + 1, y + 1, m_contentLevel);
    result.state = vesk::map::tiles::TileLoadResultState::Success;
    return result;
}

TileLoadResult emptyTileResult(std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor)
{
    TileLoadResult result;
    result.contentKind = vesk::map::tiles::TileEmptyContent{};
    result.pAssetAccessor = std::move(accessor);
    result.state = vesk::map::tiles::TileLoadResultState::Success;
    result.ellipsoid = Ellipsoid::WGS84;
    return result;
}

// Expects a mesh that is not empty, since the region takes its height range from it; finishTile
// sends empty meshes to emptyTileResult instead.
TileLoadResult modelTileResult(const SceneMesh &mesh, const GlobeRectangle &rectangle,
                               std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor)
{
    TileLoadResult result;
    result.contentKind = buildGltfModel({mesh.mesh});
    // glTF is Y-up by default; declaring Z up keeps the positions in the axes they were built in.
    result.glTFUpAxis = vesk::map::tiles::GltfUpAxis::Z;
    result.updatedBoundingVolume = BoundingRegion(rectangle, mesh.minimumHeight, mesh.maximumHeight, Ellipsoid::WGS84);
    result.pAssetAccessor = std::move(accessor);
    result.state = vesk::map::tiles::TileLoadResultState::Success;
    result.ellipsoid = Ellipsoid::WGS84;
    return result;
}

std::unique_ptr<vesk::map::tiles::Tileset> makeFeatureTileset(const vesk::map::tiles::TilesetExternals &externals,
                                                              vesk::map::tiles::TilesetOptions options, SceneKind kind,
                                                              const std::string &urlTemplate, int32_t contentLevel,
                                                              std::shared_ptr<const ElevationStack> elevation)
{
    // Buildings and trees are coloured as they are to be shown.
    options.rendererOptions = ModelRendererOptions{true};
    // The path is turned into a URL here because the constructor uses its template as given.
    auto loader =
        std::make_unique<FeatureLoader>(kind, vesk::base::fileUrlFromPath(urlTemplate), contentLevel, std::move(elevation));
    std::unique_ptr<Tile> root = quadtreeRoot(loader.get());
    std::vector<Tile> children;
    // The whole-world tile is added by hand, with the loader's clamped level rather than the
    // argument, so that its geometric error matches the level at which loading starts.
    addQuadtreeTile(loader.get(), children, 0, 0, 0, loader->contentLevel());
    root->createChildTiles(std::move(children));
    // The tiles already hold a raw pointer to the loader. Moving the unique_ptr leaves the object
    // where it is, so the pointers stay valid while the tileset owns it.
    return std::make_unique<vesk::map::tiles::Tileset>(externals, std::move(loader), std::move(root), std::move(options));
}

} // namespace vesk::map::engine
