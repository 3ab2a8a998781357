/*
 * Checks how feature tiles are loaded, from the URL template to the content a tileset draws. Most
 * tests call the loader directly through load(), which builds a tile, waits for the result and
 * lets a failed load come out as an exception. Tiles come from a temporary folder, which must be
 * allowed in the shared asset context before anything is read from it, or from a local HTTP
 * server. The last test runs a whole tileset and calls updateView repeatedly until the building's
 * tile is drawn.
 */
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/scenes/FeatureLoader.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/tileset/ViewState.h"

#include "base/UrlText.h"
#include "base/WebMercator.h"
#include "tests/map/engine/scenes/SceneTile.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

using namespace vesk::map::engine;
using vesk::map::tiles::BoundingRegion;
using vesk::map::tiles::QuadtreeTileID;
using vesk::map::tiles::Tile;
using vesk::map::tiles::TileLoadResult;

namespace {

using namespace vesk::map::engine::test;

// A GeoJSON tile with one box building of the given height.
std::string buildingTile(double height)
{
    const auto lon = tileLon;
    const auto lat = tileLat;
    // The first corner is repeated at the end, as GeoJSON wants rings closed. The box covers 0.4
    // to 0.6 of the tile in both directions.
    return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"height":)" + number(height) +
           R"(},"geometry":{"type":"Polygon","coordinates":[[[)" + lon(0.4) + "," + lat(0.6) + "],[" + lon(0.6) + "," + lat(0.6) +
           "],[" + lon(0.6) + "," + lat(0.4) + "],[" + lon(0.4) + "," + lat(0.4) + "],[" + lon(0.4) + "," + lat(0.6) + "]]]}}]}";
}

// A folder of tiles the user chose (so the engine may read it).
std::filesystem::path tileFolder()
{
    // The process id keeps test programs running at the same time out of each other's folders.
    // Tests within one process share the name, so each removes the folder when it is done.
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-scenes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / std::to_string(kZ) / std::to_string(kX));
    // The allowance is given for the template's {z} folder and goes to the shared asset context,
    // which load() and the tileset test both use.
    vesk::test::assetContext().localSources->allow((dir / "{z}").string());
    return dir;
}

void writeFile(const std::filesystem::path &path, const std::string &data)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // loader opens it.
    std::ofstream(path, std::ios::binary) << data;
}

// A tile set up by hand with the ID and transform that the tests need. It is given no content, and
// its loader must outlive it.
Tile contentTile(FeatureLoader &loader, int32_t level, int64_t x, int64_t y)
{
    const auto rect = tileRectangle(level, x, y);
    const auto c = rect.computeCenter();
    Tile tile(&loader);
    tile.setTileID(QuadtreeTileID(uint32_t(level), uint32_t(x), uint32_t(y)));
    glm::dmat4 transform(1.0);
    // The fourth column of the matrix is the translation, which puts the tile's origin on the
    // ellipsoid at the middle of its rectangle.
    transform[3] = glm::dvec4(vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian({c.longitude, c.latitude, 0.0}), 1.0);
    tile.setTransform(transform);
    return tile;
}

TileLoadResult load(FeatureLoader &loader, int32_t level = kZ, int64_t x = kX, int64_t y = kY)
{
    Tile tile = contentTile(loader, level, x, y);
    const AssetContext &context = vesk::test::assetContext();
    const vesk::map::tiles::TileLoadInput input{
        tile, context.asyncSystem, context.accessor, nullptr, {}, vesk::map::tiles::Ellipsoid::WGS84};
    // Waits here because the tile is a local that the load still works with. When the load fails,
    // wait() throws, which the test of unreadable tiles relies on.
    return loader.loadTileContent(input).wait();
}

} // namespace

TEST(FeatureLoader, TemplatesAndTheQuadtree)
{
    struct Case {
        const char *url;
        bool geoJson;
    };
    // The format is chosen by the file extension of the path, in upper or lower case. A query
    // after it does not matter, and "json" in a fragment does not turn an .mvt tile into GeoJSON.
    for (const Case c : {Case{"file:///t/{z}/{x}/{y}.GEOJSON", true},
                         {"http://h/{z}/{x}/{y}.json?key=1", true},
                         {"http://h/{z}/{x}/{y}.pbf", false},
                         {"http://h/{z}/{x}/{y}.mvt#json", false}})
        EXPECT_EQ(FeatureLoader(SceneKind::Buildings, c.url, 16, nullptr).geoJson(), c.geoJson) << c.url;

    // The content level is 2, so the children of a level 1 tile are the ones that carry content.
    FeatureLoader loader(SceneKind::Buildings, "http://h/{z}/{x}/{y}.pbf", 2, nullptr);
    Tile parent = contentTile(loader, 1, 1, 0);
    const auto children = loader.createTileChildren(parent);
    ASSERT_EQ(children.state, vesk::map::tiles::TileLoadResultState::Success);
    ASSERT_EQ(children.children.size(), 4u);
    // A child's column is twice the parent's plus 0 or 1, and its row likewise. Parent (1, 0)
    // gives columns 2 and 3 and rows 0 and 1, with the column changing first.
    const QuadtreeTileID expected[4] = {{2, 2, 0}, {2, 3, 0}, {2, 2, 1}, {2, 3, 1}};
    for (int i = 0; i < 4; ++i) {
        const auto *id = vesk::map::tiles::quadtreeIdOf(children.children[i].getTileID());
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(*id, expected[i]);
        EXPECT_EQ(children.children[i].getGeometricError(), 0.0);
        const auto *region = std::get_if<BoundingRegion>(&children.children[i].getBoundingVolume());
        ASSERT_NE(region, nullptr);
        // The heights are not known before the content is loaded, so the region has to be tall
        // enough for any ground. The loaded tile narrows it, as the next test shows.
        EXPECT_EQ(region->getMinimumHeight(), -500.0);
        EXPECT_EQ(region->getMaximumHeight(), 9000.0);
    }
    // A tile at the content level is a leaf, and asking it for children fails instead of giving an
    // empty list.
    EXPECT_EQ(loader.createTileChildren(children.children[0]).state, vesk::map::tiles::TileLoadResultState::Failed);
    // Above the content level a tile is empty without a request.
    const auto empty = load(loader, 1, 1, 0);
    EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::TileEmptyContent>(empty.contentKind));
}

TEST(FeatureLoader, LocalBuildingTileBecomesAModelFittedToItsHeights)
{
    const auto dir = tileFolder();
    writeFile(dir / std::to_string(kZ) / std::to_string(kX) / (std::to_string(kY) + ".geojson"), buildingTile(30));
    // The loader gets a file URL here, with its placeholders still to be filled in for each tile.
    FeatureLoader loader(SceneKind::Buildings, vesk::base::fileUrlFromPath((dir / "{z}/{x}/{y}.geojson").string()), kZ, nullptr);
    const TileLoadResult result = load(loader);
    ASSERT_EQ(result.state, vesk::map::tiles::TileLoadResultState::Success);
    const auto *model = std::get_if<tinygltf::Model>(&result.contentKind);
    ASSERT_NE(model, nullptr);
    // The model's vertices are already in the tile's own axes, so the up axis must be given as Z
    // or the renderer would turn the building on its side.
    EXPECT_EQ(result.glTFUpAxis, vesk::map::tiles::GltfUpAxis::Z);
    const auto &primitive = model->meshes.at(0).primitives.at(0);
    const auto positions = vesk::map::tiles::readFloatAccessor(*model, vesk::map::tiles::findAttribute(primitive, "POSITION"), 3);
    ASSERT_TRUE(positions.has_value());
    // Four roof vertices and four for each of the four walls, with three numbers each.
    EXPECT_EQ(positions->size(), 20u * 3u);
    ASSERT_TRUE(result.updatedBoundingVolume.has_value());
    const auto *region = std::get_if<BoundingRegion>(&*result.updatedBoundingVolume);
    ASSERT_NE(region, nullptr);
    // No elevation: ground 0, walls from half a metre below to 30 m.
    EXPECT_DOUBLE_EQ(region->getMinimumHeight(), -0.5);
    EXPECT_DOUBLE_EQ(region->getMaximumHeight(), 30.0);
    std::filesystem::remove_all(dir);
}

TEST(FeatureLoader, MissingTilesAreEmptyAndUnreadableOnesFail)
{
    // A 404, a 500 and a collection without features all count as an empty tile. Text that is not
    // JSON, and JSON that is not a collection, must fail. The first .pbf body starts with the two
    // marker bytes of gzip but cannot be unpacked, while one with no bytes at all is simply empty.
    std::map<std::string, std::pair<int, std::string>> answers = {
        {"/16/34816/22528.json", {404, ""}},
        {"/16/34816/22529.json", {500, ""}},
        {"/16/34816/22530.json", {200, "{\"type\":\"FeatureCollection\",\"features\":[]}"}},
        {"/16/34816/22531.json", {200, "not json"}},
        {"/16/34816/22532.json", {200, "[]"}},
        {"/16/34816/22533.pbf", {200, std::string("\x1F\x8Bjunk", 6)}},
        {"/16/34816/22534.pbf", {200, ""}},
    };
    // The handler holds answers by reference, so the map is declared before the server and
    // outlives it. Paths not in the map get a 404.
    vesk::test::LoopbackHttpServer server([&answers](const vesk::test::LoopbackHttpServer::Request &request) {
        vesk::test::LoopbackHttpServer::Response response;
        const auto it = answers.find(request.path);
        response.status = it == answers.end() ? 404 : it->second.first;
        if (it != answers.end())
            response.body = it->second.second;
        return response;
    });
    FeatureLoader json(SceneKind::Buildings, server.url("/{z}/{x}/{y}.json"), kZ, nullptr);
    FeatureLoader mvt(SceneKind::Trees, server.url("/{z}/{x}/{y}.pbf"), kZ, nullptr);
    for (int64_t y : {22528, 22529, 22530}) {
        const auto r = load(json, kZ, kX, y);
        EXPECT_EQ(r.state, vesk::map::tiles::TileLoadResultState::Success) << y;
        EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::TileEmptyContent>(r.contentKind)) << y;
    }
    const auto emptyMvt = load(mvt, kZ, kX, 22534);
    EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::TileEmptyContent>(emptyMvt.contentKind));
    for (auto [loader, y] : {std::pair{&json, 22531}, {&json, 22532}, {&mvt, 22533}}) {
        try {
            load(*loader, kZ, kX, y);
            // Reached only when the load did not throw. It records the failure without throwing,
            // so the remaining tiles are still tried.
            ADD_FAILURE() << "tile " << y << " should fail";
        } catch (const std::exception &e) {
            // The message has to name the tile, here by its row, so that a failure can be traced
            // to its address.
            EXPECT_NE(std::string(e.what()).find(std::to_string(y)), std::string::npos) << e.what();
        }
    }
}

TEST(FeatureLoader, TilesetStreamsBuildingsDownToTheContentLevel)
{
    const auto dir = tileFolder();
    writeFile(dir / std::to_string(kZ) / std::to_string(kX) / (std::to_string(kY) + ".geojson"), buildingTile(40));
    const AssetContext &context = vesk::test::assetContext();
    std::vector<std::string> failures;
    vesk::map::tiles::TilesetOptions options;
    // Collects load errors, so that a tile which fails on the way down is noticed even if the
    // building is drawn in the end.
    options.loadErrorCallback = [&failures](const vesk::map::tiles::TilesetLoadFailureDetails &d) {
        failures.push_back(d.message);
    };
    auto tileset = makeFeatureTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, options, SceneKind::Buildings,
                                      (dir / "{z}/{x}/{y}.geojson").string(), kZ, nullptr);
    // Look straight down on the building from 1,500 m.
    const double lon = vesk::base::tileColumnToLon(kX + 0.5, kZ), lat = vesk::base::tileRowToLat(kY + 0.5, kZ);
    constexpr double kRad = std::numbers::pi / 180.0;
    const glm::dvec3 eye = vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian({lon * kRad, lat * kRad, 1500});
    // The view points to the earth's centre, which is close to straight down. The earth's axis can
    // serve as the up direction because the tile is not at a pole.
    const auto view = vesk::map::tiles::ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    bool drawn = false;
    // Loading goes on between calls, so the view is updated again and again until the tile shows.
    // The limit of 3000 rounds with 2 ms of sleep allows at least six seconds.
    for (int i = 0; i < 3000 && !drawn; ++i) {
        const auto &result = tileset->updateView({view});
        for (const Tile *tile : result.tilesToRenderThisFrame) {
            const auto *id = vesk::map::tiles::quadtreeIdOf(tile->getTileID());
            // Being chosen for rendering is not enough, as an empty tile can be chosen too. The
            // tile must be the one written above and carry render content.
            if (id && id->level == uint32_t(kZ) && id->x == uint32_t(kX) && id->y == uint32_t(kY) &&
                tile->getContent().isRenderContent())
                drawn = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(failures.empty());
    // The tileset goes first, so that it is no longer there to read from the folder when that is
    // removed.
    tileset.reset();
    std::filesystem::remove_all(dir);
}
