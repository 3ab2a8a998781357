/*
 * Loads single terrain tiles through a loader over a stack of elevation sources and checks the
 * mesh that comes back: its grid layout, heights, skirts, shading and bounding region. The sources
 * are in-memory archives with known heights, or a loopback web server, so expected values can be
 * computed without real map data. Most tests follow one path: fill a stack, build the loader on
 * it, load one level/x/y and turn mesh vertices back into longitude, latitude and height. The
 * others ask the loader for child tiles, or run a whole tileset until it has nothing left to load.
 */
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "base/WebMercator.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrainMeshes.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk::map::engine;
using namespace vesk::base;
using namespace vesk::test::terrain;
using vesk::map::tiles::BoundingRegion;
using vesk::map::tiles::QuadtreeTileID;
using vesk::map::tiles::Tile;
using vesk::map::tiles::TileLoadResult;

namespace {

// An archive source whose tiles are cut from the sloping plane on request, so a tile exists at
// whatever address is asked for and neighbouring tiles agree along their shared edges. `maxZoom`
// is the depth the archive claims to reach.
std::shared_ptr<ElevationSource> planeSource(int maxZoom = 8)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = maxZoom;
    archive->maker = [](int z, std::uint32_t x, std::uint32_t y) -> std::optional<std::string> { return planeTile(z, x, y, 32); };
    return ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
}

// A source with the same height everywhere, which makes it easy to tell which source of a stack a
// vertex took its height from. With `missing` set the archive still claims its zooms but has no
// tile to give.
std::shared_ptr<ElevationSource> constantSource(double height, int maxZoom, bool missing = false)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = maxZoom;
    // The image is encoded once and copied into the maker, which outlives this function. Whole
    // metres survive the encoding exactly: 222 becomes 32990, stored as red 128, green 222, blue
    // 0.
    const std::string tile = solidPng(8, terrariumPixel(height));
    archive->maker = [tile, missing](int, std::uint32_t, std::uint32_t) -> std::optional<std::string> {
        if (missing)
            return std::nullopt;
        return tile;
    };
    return ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
}

} // namespace

// With no sources in the stack the ground is flat at height 0, so what is left to check is the
// shape of the mesh itself.
TEST(TerrainLoader, RowsPolesSkirtsAndExtrasOfFlatTiles)
{
    // `rows` counts vertex rows: 65 for an ordinary tile, plus one for each pole it touches.
    // `rowOffset` is 1 when row 0 is the north pole's extra row, so the tile's own top edge is
    // then row 1; a south pole row comes last and shifts nothing.
    struct Case {
        int32_t level;
        int64_t x, y;
        int rows, rowOffset;
        double skirtDepth;
    };
    // Skirts are five times the geometric error, held between 5 and 100000 m. Level 0 would give
    // about 770000 m and is cut to the upper limit; at level 22 the error is at most 154134.68 /
    // 2^22, about 0.04 m, so the lower limit of 5 m applies. Only the level 5 tile falls between
    // the two.
    const Case cases[] = {
        {0, 0, 0, 67, 1, 100000.0},
        {1, 0, 1, 66, 0, 100000.0},
        {1, 1, 0, 66, 1, 100000.0},
        {5, 17, 11, 65, 0, std::clamp(terrainGeometricError(5, tileRectangle(5, 17, 11)) * 5, 5.0, 100000.0)},
        {22, 2197000, 1468000, 65, 0, 5.0},
    };
    TerrainLoader loader(std::make_shared<const ElevationStack>());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
        const Mesh mesh = load(loader, c.level, c.x, c.y);
        const auto rect = tileRectangle(c.level, c.x, c.y);
        EXPECT_EQ(mesh.grid,
                  (std::vector<double>{double(c.level), double(c.x), double(c.y), double(c.rows), double(c.rowOffset)}));
        // The origin is the tile's south-west corner in degrees; the rectangle is in radians,
        // hence the division.
        EXPECT_NEAR(mesh.origin[0], rect.getWest() / kRad, 1e-9);
        EXPECT_NEAR(mesh.origin[1], rect.getSouth() / kRad, 1e-9);
        // glTF assumes Y up unless told otherwise, so the model has to say that it is Z up.
        EXPECT_EQ(vesk::map::tiles::gltfUpAxisOf(*mesh.model), vesk::map::tiles::GltfUpAxis::Z);
        EXPECT_EQ(mesh.indexType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);

        // Each of the four edges has its own skirt vertices, so corners are counted twice. For 65
        // rows that is 4225 + 260 = 4485 vertices, and 24576 + 1536 = 26112 indices. Even the
        // 67-row mesh has only 4619 vertices, which is why 16-bit indices are enough.
        const size_t gridVertices = size_t(c.rows) * 65;
        const size_t skirtVertices = 65 + 65 + size_t(c.rows) * 2;
        ASSERT_EQ(mesh.positions.size() / 3, gridVertices + skirtVertices);
        EXPECT_EQ(mesh.indices.size(), size_t(c.rows - 1) * 64 * 6 + (64 + 64 + size_t(c.rows - 1) * 2) * 6);
        // The surface draws every cell once, its two triangles at its
        // corners, in blocks of 8 x 8 cells: each run of 128 triangles (a
        // chunk the renderer may leave out) lies within 8 rows and columns,
        // but for the rows beyond the last 8 (the pole's).
        std::vector<int> drawn(size_t(c.rows - 1) * 64, 0);
        const size_t surface = size_t(c.rows - 1) * 64 * 6;
        for (size_t k = 0; k < surface; k += 6) {
            const uint32_t corner = mesh.indices[k];
            const std::vector<uint32_t> cell(mesh.indices.begin() + std::ptrdiff_t(k),
                                             mesh.indices.begin() + std::ptrdiff_t(k + 6));
            // `corner` is the cell's north-west vertex and +65 is one row further south. The order
            // north-west, south-west, north-east runs counter-clockwise seen from above, so the
            // triangles face up.
            EXPECT_EQ(cell, (std::vector<uint32_t>{corner, corner + 65, corner + 1, corner + 1, corner + 65, corner + 66})) << k;
            // Column 64 is the last one and starts no cell; a cell begun there would wrap round to
            // the next row.
            ASSERT_LT(corner % 65, 64u) << k;
            ++drawn[size_t(corner / 65) * 64 + corner % 65];
        }
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 1), std::ptrdiff_t(drawn.size())) << "every cell once";
        // The division comes first on purpose, to round down to whole blocks: 67 vertex rows make
        // 66 cell rows, and 66 / 8 * 8 = 64 of them are checked.
        const size_t blocked = size_t((c.rows - 1) / 8 * 8) * 64 * 6;
        for (size_t first = 0; first < blocked; first += 128 * 3) {
            uint32_t lowRow = 1000, highRow = 0, lowColumn = 1000, highColumn = 0;
            for (size_t k = first; k < first + 128 * 3; k += 6) {
                lowRow = std::min(lowRow, mesh.indices[k] / 65);
                highRow = std::max(highRow, mesh.indices[k] / 65);
                lowColumn = std::min(lowColumn, mesh.indices[k] % 65);
                highColumn = std::max(highColumn, mesh.indices[k] % 65);
            }
            EXPECT_LT(highRow - lowRow, 8u) << "chunk at " << first;
            EXPECT_LT(highColumn - lowColumn, 8u) << "chunk at " << first;
        }
        // Positions are floats relative to the tile centre: large tiles
        // keep their heights only to about a metre.
        for (size_t i = 0; i < gridVertices; ++i) {
            EXPECT_NEAR(vertexAt(mesh, c.level, c.x, c.y, i).height, 0.0, c.level < 8 ? 2.0 : 0.05) << i;
            EXPECT_EQ(mesh.shade[i], 1.0f) << i;
        }
        // First and last column at the tile's edges (±179.9999° at level 0),
        // the top row at the pole when the tile touches it.
        const auto first = vertexAt(mesh, c.level, c.x, c.y, c.rowOffset ? 65 : 0);
        const auto last = vertexAt(mesh, c.level, c.x, c.y, c.rowOffset ? 129 : 64);
        EXPECT_NEAR(first.longitude, std::max(rect.getWest() / kRad, -179.9999), 1e-4);
        EXPECT_NEAR(last.longitude, std::min(rect.getEast() / kRad, 179.9999), 1e-4);
        // `geo[0]` is how far the first column lies east of the tile's west edge, in degrees:
        // 0.0001 where the column is held back from the antimeridian, else 0. `geo[1]` is the
        // tile's extent in latitude.
        EXPECT_NEAR(mesh.geo[0], std::max(rect.getWest() / kRad, -179.9999) - rect.getWest() / kRad, 1e-5);
        EXPECT_NEAR(mesh.geo[1], rect.getNorth() / kRad - rect.getSouth() / kRad, 1e-4);
        if (c.rowOffset)
            EXPECT_NEAR(vertexAt(mesh, c.level, c.x, c.y, 0).latitude, 90.0, 1e-6);
        // Skirt vertices hang the skirt depth below the edge they follow.
        for (size_t i = 0; i < 65; ++i)
            EXPECT_NEAR(vertexAt(mesh, c.level, c.x, c.y, gridVertices + i).height, -c.skirtDepth, c.level < 8 ? 2.0 : 0.05);

        const auto *region = std::get_if<BoundingRegion>(&*mesh.result.updatedBoundingVolume);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->getMinimumHeight(), 0.0);
        EXPECT_EQ(region->getMaximumHeight(), 0.0);
    }
}

// Compares each vertex with heights sampled straight from the source, and with the plane the
// source was made from.
TEST(TerrainLoader, VertexHeightsAreTheSourceHeights)
{
    const auto source = planeSource();
    auto stack = std::make_shared<ElevationStack>();
    stack->sources.push_back(source);
    TerrainLoader loader(stack);
    // The same as the source's deepest zoom, so the mesh tile and the height tiles fetched below
    // share their addresses.
    const int32_t level = 8;
    const int64_t x = int64_t(std::floor(lonToTileColumn(10.0, level)));
    const int64_t y = int64_t(std::floor(latToTileRow(46.0, level)));
    const Mesh mesh = load(loader, level, x, y);
    const auto tile = source->fetch(HeightTileId{level, x, y}).wait();
    ASSERT_TRUE(tile);
    // Inside the tile a vertex has its own tile's height; on an edge, the
    // mean of the tiles that meet there (two on an edge, four at a corner).
    const auto touching = [](size_t index) {
        // The range of neighbour offsets along one axis. Vertex 0 has row and column index 0,
        // which gives -1 to 0 on both axes and so four tiles; an index between 1 and 63 stays
        // within its own tile.
        return index == 0 ? std::pair{-1, 0} : index == 64 ? std::pair{0, 1} : std::pair{0, 0};
    };
    double lowest = 1e9, highest = -1e9;
    for (size_t i = 0; i < 65 * 65; ++i) {
        const auto v = vertexAt(mesh, level, x, y, i);
        const auto [dyLow, dyHigh] = touching(i / 65);
        const auto [dxLow, dxHigh] = touching(i % 65);
        double sum = 0.0;
        int count = 0;
        for (int dy = dyLow; dy <= dyHigh; ++dy)
            for (int dx = dxLow; dx <= dxHigh; ++dx) {
                const auto t = source->fetch(HeightTileId{level, x + dx, y + dy}).wait();
                ASSERT_TRUE(t);
                sum += sampleHeightTile(*t, v.latitude, v.longitude);
                ++count;
            }
        const double expected = sum / count;
        EXPECT_NEAR(v.height, expected, 0.02) << i;
        if (count == 1)
            EXPECT_NEAR(v.height, sampleHeightTile(*tile, v.latitude, v.longitude), 0.02) << i;
        // At level 0 the tile column and row are the Web Mercator position in [0, 1], which is
        // what `planeHeight` takes.
        EXPECT_NEAR(v.height, planeHeight(lonToTileColumn(v.longitude, 0), latToTileRow(v.latitude, 0)), 0.2) << i;
        lowest = std::min(lowest, v.height);
        highest = std::max(highest, v.height);
    }
    // The region must fit the heights of the mesh's own vertices, edge averages included.
    const auto &region = std::get<BoundingRegion>(*mesh.result.updatedBoundingVolume);
    EXPECT_NEAR(region.getMinimumHeight(), lowest, 0.02);
    EXPECT_NEAR(region.getMaximumHeight(), highest, 0.02);
    // The plane rises to the south and east, so it faces the light from the
    // north-west: a little brighter than flat ground.
    EXPECT_GT(mesh.shade[32 * 65 + 32], 1.0f);
    EXPECT_LT(mesh.shade[32 * 65 + 32], 1.01f);
}

TEST(TerrainLoader, SourcesAreLayeredAndMissingTilesAreFlat)
{
    struct Case {
        const char *name;
        std::vector<std::shared_ptr<ElevationSource>> sources;
        int32_t level;
        double expected;
    };
    // `sources` runs from bottom to top, so the last entry is asked first. At level 12 a top
    // source ending at zoom 10 gives way to the one below that reaches 14, while one ending at 12
    // is still deep enough.
    const Case cases[] = {
        {"coarser source on top yields to a deeper one below", {constantSource(222, 14), constantSource(111, 10)}, 12, 222},
        {"on top and deep enough, it wins", {constantSource(222, 14), constantSource(111, 12)}, 12, 111},
        {"missing tiles everywhere: flat", {constantSource(50, 14, true)}, 6, 0},
        {"a missing top source falls to the one below", {constantSource(75, 14), constantSource(50, 14, true)}, 6, 75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<ElevationStack>();
        stack->sources = c.sources;
        TerrainLoader loader(stack);
        const int64_t x = int64_t(lonToTileColumn(10.0, c.level));
        const int64_t y = int64_t(latToTileRow(46.0, c.level));
        const Mesh mesh = load(loader, c.level, x, y);
        // The first corner, the centre (32 * 65 + 32) and the last corner. The corners also take
        // in neighbouring tiles, so the choice of source has to hold for those as well.
        for (size_t i : {size_t(0), size_t(2112), size_t(4224)})
            EXPECT_NEAR(vertexAt(mesh, c.level, x, y, i).height, c.expected, 0.05);
    }
}

TEST(TerrainLoader, ChildrenDownToLevel22WithMarginsFromLoadedHeights)
{
    TerrainLoader loader(std::make_shared<const ElevationStack>());
    std::vector<Tile> tiles;
    // The last two numbers are guessed lowest and highest heights, given before any height data is
    // loaded.
    addTerrainChildTile(&loader, nullptr, tiles, 21, 5, 7, -500, 9000);
    addTerrainChildTile(&loader, nullptr, tiles, 22, 10, 14, -500, 9000);
    const auto children = loader.createTileChildren(tiles[0]);
    ASSERT_EQ(children.state, vesk::map::tiles::TileLoadResultState::Success);
    ASSERT_EQ(children.children.size(), 4u);
    // Children double the parent's x and y, with x changing first: 2 * 5 = 10 and 2 * 7 = 14 give
    // the first one.
    const QuadtreeTileID expected[] = {{22, 10, 14}, {22, 11, 14}, {22, 10, 15}, {22, 11, 15}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<QuadtreeTileID>(children.children[size_t(i)].getTileID()), expected[i]);
        const auto *loose = std::get_if<vesk::map::tiles::BoundingRegionWithLooseFittingHeights>(
            &children.children[size_t(i)].getBoundingVolume());
        ASSERT_NE(loose, nullptr);
        // A parent that has not been loaded knows no real heights, so its guessed range goes to
        // the children unchanged and still marked as loose.
        EXPECT_EQ(loose->getBoundingRegion().getMinimumHeight(), -500.0);
        EXPECT_EQ(loose->getBoundingRegion().getMaximumHeight(), 9000.0);
    }
    // Level 22 is the deepest, so its tile gets no children and the call reports failure.
    const auto none = loader.createTileChildren(tiles[1]);
    EXPECT_EQ(none.state, vesk::map::tiles::TileLoadResultState::Failed);
    EXPECT_TRUE(none.children.empty());

    // A loaded tile between 100 and 300 m: children from 100 − 20 − 50 to
    // 300 + 20 + 50.
    tiles[0].setBoundingVolume(BoundingRegion(tileRectangle(21, 5, 7), 100, 300));
    const auto tight = loader.createTileChildren(tiles[0]);
    const auto &region = std::get<vesk::map::tiles::BoundingRegionWithLooseFittingHeights>(tight.children[0].getBoundingVolume())
                             .getBoundingRegion();
    EXPECT_DOUBLE_EQ(region.getMinimumHeight(), 30.0);
    EXPECT_DOUBLE_EQ(region.getMaximumHeight(), 370.0);
    // The geometric error halves per level and shrinks towards the poles.
    EXPECT_NEAR(terrainGeometricError(0, tileRectangle(0, 0, 0)), 154134.67955991725, 1e-6);
    // Both tiles are of level 3, so the factor for the level cancels out and only the cosines of
    // their middle latitudes remain, the polar one kept from falling below 0.05.
    EXPECT_NEAR(terrainGeometricError(3, tileRectangle(3, 0, 0)) / terrainGeometricError(3, tileRectangle(3, 0, 3)),
                std::max(std::cos((tileRectangle(3, 0, 0).getNorth() + tileRectangle(3, 0, 0).getSouth()) / 2), 0.05) /
                    std::cos((tileRectangle(3, 0, 3).getNorth() + tileRectangle(3, 0, 3).getSouth()) / 2),
                1e-12);
}

// Runs the loader inside a real tileset, seen from 3000 km above 10° E, 46° N and looking at the
// Earth's centre.
TEST(TerrainLoader, TilesetOverTheStackLoadsTheGlobe)
{
    const AssetContext &context = vesk::test::assetContext();
    auto stack = std::make_shared<ElevationStack>();
    stack->sources.push_back(planeSource());
    auto tileset = makeTerrainTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, {}, stack);
    const glm::dvec3 eye = vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian({10 * kRad, 46 * kRad, 3'000'000});
    const auto view = vesk::map::tiles::ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    const vesk::map::tiles::ViewUpdateResult *result = nullptr;
    for (int i = 0; i < 3000; ++i) {
        result = &tileset->updateView({view});
        // The first updates may show nothing loading merely because little has been requested yet,
        // so a zero count is believed only from the fourth update on. The loop gives up after 3000
        // rounds, at least 6 seconds of waiting.
        if (result->tilesLoading == 0 && i > 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(result->tilesToRenderThisFrame.empty());
    for (const Tile *tile : result->tilesToRenderThisFrame) {
        ASSERT_TRUE(tile->getContent().isRenderContent());
        // A plain region, not a loose one, shows that the loaded heights have replaced the guessed
        // range.
        EXPECT_TRUE(std::holds_alternative<BoundingRegion>(tile->getBoundingVolume()));
    }
}

// Neighbouring height tiles are read from local sources only: a tile of an
// archive source reads its own and the eight around it; a tile of a web
// source asks the host for its own alone, so a slow or silent host is not
// handed a ring of extra requests around every view.
TEST(TerrainLoader, NeighboursComeFromLocalSourcesOnly)
{
    // A tile away from the edges of the world, so all eight neighbours exist, and within the zoom
    // range of both sources.
    const int32_t level = 9;
    const int64_t x = 266, y = 180;

    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = 12;
    archive->maker = [](int z, std::uint32_t tx, std::uint32_t ty) -> std::optional<std::string> {
        return planeTile(z, tx, ty, 32);
    };
    {
        TerrainLoader loader(std::make_shared<const ElevationStack>(
            ElevationStack{{ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices())}}));
        load(loader, level, x, y);
        // An exact count, so a tile read twice would fail here just as a missing neighbour would.
        EXPECT_EQ(archive->totalReads.load(), 9) << "the tile and its eight neighbours";
    }

    // The server answers every path with the same valid tile, so a stray neighbour request would
    // succeed unnoticed in the mesh and show up only in the list of requests.
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.body = solidPng(8, terrariumPixel(1000.0));
        return response;
    });
    TerrainLoader loader(std::make_shared<const ElevationStack>(ElevationStack{{ElevationSource::fromTemplate(
        server.url("/{z}/{x}/{y}.png"), 0, 12, kTerrariumEncoding, vesk::test::engineServices())}}));
    const Mesh mesh = load(loader, level, x, y);
    // Shows that the one answer really reached the mesh; without it, flat ground from a failed
    // fetch could pass.
    EXPECT_NEAR(vertexAt(mesh, level, x, y, 32 * 65 + 32).height, 1000.0, 0.05);
    std::vector<std::string> paths;
    for (const auto &request : server.requests())
        paths.push_back(request.path);
    EXPECT_EQ(paths, std::vector<std::string>{"/9/266/180.png"});
}
