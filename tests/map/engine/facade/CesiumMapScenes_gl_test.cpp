// Buildings streamed from a local GeoJSON tile template and a local 3D
// Tiles tileset, drawn by the model pass over the ground in a real OpenGL
// 4.1 core context; the layer kinds' refusals as the map reports them.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/engine/scenes/SceneTile.h"
#include "tests/support/GlbFixtures.h"

#include "base/UrlText.h"
#include "base/WebMercator.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace vesk::map::engine;
using vesk::test::OffscreenGl;

// The tests judge the map by two pixels of this view, (160, 120) and (8, 8). Whatever a test draws
// has to cover the first and stay clear of the second.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
using namespace vesk::map::engine::test;

// One tall building over the middle of the tile (tile units 0.2 .. 0.8).
std::string buildingTile()
{
    const auto lon = tileLon;
    const auto lat = tileLat;
    return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"height":60},)"
           R"("geometry":{"type":"Polygon","coordinates":[[[)" +
           lon(0.2) + "," + lat(0.8) + "],[" + lon(0.8) + "," + lat(0.8) + "],[" + lon(0.8) + "," + lat(0.2) + "],[" + lon(0.2) +
           "," + lat(0.2) + "]]]}}]}";
}

// A red square 800 m a side, flat in its own x-z plane (glTF is Y-up), as a
// glb.
std::string redSquareGlb()
{
    vesk::test::GlbMesh square;
    square.positions = {-400, 0, -400, 400, 0, -400, 400, 0, 400, -400, 0, 400};
    // Both triangles wind counter-clockwise seen from +Y. For 0, 2, 1 the edges from corner 0 are
    // (800, 0, 800) and (800, 0, 0), and their cross product points along +Y. That side faces the
    // sky once the Y-up model is turned into the Z-up frame of the tileset, so reordering the
    // indices would turn the square face down.
    square.indices = {0, 2, 1, 0, 3, 2};
    square.shortIndices = true;
    square.colour = {0.9, 0.1, 0.1, 1.0};
    return vesk::test::glbOf(square);
}

// A tileset whose root transform is the local east-north-up frame 30 m
// above the ground at (lat, lon).
std::string tilesetJson(double lat, double lon)
{
    const double phi = lat * M_PI / 180.0, lambda = lon * M_PI / 180.0;
    // The semi-major axis and squared eccentricity of the WGS84 ellipsoid, in metres where a
    // length.
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    // The radius of curvature in the prime vertical, which turns geodetic latitude into
    // earth-centred coordinates. At lat 0, lon 0 it equals a, so the origin below comes to x =
    // 6378167, y = 0, z = 0, which is 30 m above the ellipsoid.
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const double h = 30.0;
    const double x = (n + h) * std::cos(phi) * std::cos(lambda), y = (n + h) * std::cos(phi) * std::sin(lambda),
                 z = (n * (1 - e2) + h) * std::sin(phi);
    // The three unit axes of the local frame, written in earth-centred coordinates. They are at
    // right angles to each other, so the transform turns and moves the square without stretching
    // it.
    const double east[3] = {-std::sin(lambda), std::cos(lambda), 0};
    const double north[3] = {-std::sin(phi) * std::cos(lambda), -std::sin(phi) * std::sin(lambda), std::cos(phi)};
    const double up[3] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
    // 3D Tiles reads the 16 numbers column by column: east, north, up, then the origin. The fourth
    // number of each column is 0 for a direction and 1 for the position; laid out by rows, the
    // matrix would put the square somewhere else.
    nlohmann::json transform = {east[0], east[1], east[2], 0, north[0], north[1], north[2], 0,
                                up[0],   up[1],   up[2],   0, x,        y,        z,        1};
    // The box is given in the local frame, before the transform: its centre, then three half-axes
    // of 400, 400 and 10 m. That just holds the 800 m square, so a larger square needs a larger
    // box or it may be culled while still in view. The content uri is relative, so square.glb has
    // to lie beside the tileset file.
    nlohmann::json root = {{"transform", transform},
                           {"boundingVolume", {{"box", {0, 0, 0, 400, 0, 0, 0, 400, 0, 0, 0, 10}}}},
                           {"geometricError", 0},
                           {"refine", "REPLACE"},
                           {"content", {{"uri", "square.glb"}}}};
    return nlohmann::json{{"asset", {{"version", "1.1"}}}, {"geometricError", 100}, {"root", root}}.dump();
}

std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

class ScenesOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        if (!startMap(kWidth, kHeight))
            return;
        Camera c;
        // Adding 0.5 aims at the middle of tile (kZ, kX, kY). The building spans 0.2 to 0.8 of
        // that tile, so the centre pixel falls on its roof.
        c.target.lat = vesk::base::tileRowToLat(kY + 0.5, kZ);
        c.target.lon = vesk::base::tileColumnToLon(kX + 0.5, kZ);
        c.target.height = 0.0;
        c.range = 1500;
        c.pitch = -89.9;
        map->setCamera(c, 0);
        // The process id keeps test processes running at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("vesk-scenes-gl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / std::to_string(kZ) / std::to_string(kX));
        // The folders and file name follow the {z}/{x}/{y}.geojson template the buildings test
        // passes. The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a layer can ask for it.
        std::ofstream(dir / std::to_string(kZ) / std::to_string(kX) / (std::to_string(kY) + ".geojson")) << buildingTile();
    }
    void TearDown() override
    {
        // The base class is torn down first, so the layer files still exist while it runs.
        MapOnGl::TearDown();
        std::filesystem::remove_all(dir);
    }

    // Renders until the map is at rest. A map that does not settle is recorded as a failure, but
    // the test goes on to its pixel checks.
    void settle()
    {
        vesk::test::settle(*map, *gl);
        EXPECT_FALSE(map->needsRedraw()) << "the map did not settle";
    }
    // Each call takes the image as it stands at that moment. Call settle() after a change before
    // reading, and keep the value in a local if it is compared later.
    QRgb centre() const { return gl->image().pixel(kWidth / 2, kHeight / 2); }
    QRgb corner() const { return gl->image().pixel(8, 8); }

    std::filesystem::path dir;
};

TEST_F(ScenesOnGl, BuildingRoofCoversTheGroundAndGoesWithItsLayer)
{
    settle();
    const QRgb ground = centre();
    const QRgb groundCorner = corner();

    LayerOptions options;
    // The only tile on disk is at kZ, so this has to name that level.
    options.maxZoom = kZ;
    const uint64_t id = map->addLayer(LayerKind::Buildings, "buildings", (dir / "{z}/{x}/{y}.geojson").string(), options);
    ASSERT_NE(id, 0u) << (messages.empty() ? "" : messages.back());
    settle();
    const QRgb roof = centre();
    // The roof colour 154, 160, 166 at 85 % over the light ground: darker
    // and bluer than the ground; the corner, beyond the building, unchanged.
    EXPECT_LT(qRed(roof) + 25, qRed(ground)) << describe(roof) << " over " << describe(ground);
    EXPECT_GT(qBlue(roof), qRed(roof)) << describe(roof);
    EXPECT_EQ(corner(), groundCorner) << describe(corner());

    // Hiding, showing and removing are compared for exact equality, with no tolerance: the ground
    // and the roof must come back to the same colour values.
    map->setLayerVisible(id, false);
    settle();
    EXPECT_EQ(centre(), ground) << describe(centre());
    map->setLayerVisible(id, true);
    settle();
    EXPECT_EQ(centre(), roof) << describe(centre());
    map->removeLayer(id);
    settle();
    EXPECT_EQ(centre(), ground) << describe(centre());
    // The directory holds a single building tile. Any other tile the view asks for has no file,
    // and that must not raise a message.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(ScenesOnGl, LocalTilesetIsDrawnOverTheGround)
{
    settle();
    const QRgb ground = centre();
    // The same point as the camera target in SetUp, so the middle of the square lies under the
    // centre pixel.
    const double lat = vesk::base::tileRowToLat(kY + 0.5, kZ), lon = vesk::base::tileColumnToLon(kX + 0.5, kZ);
    std::ofstream(dir / "tileset.json") << tilesetJson(lat, lon);
    // Binary mode keeps the bytes of the glb from being altered by newline translation on
    // platforms that do it.
    std::ofstream(dir / "square.glb", std::ios::binary) << redSquareGlb();
    const uint64_t id = map->addLayer(LayerKind::Tiles3D, "model", (dir / "tileset.json").string(), {});
    ASSERT_NE(id, 0u) << (messages.empty() ? "" : messages.back());
    settle();
    const QRgb square = centre();
    // A grey pixel cannot pass: with red and green both v, v > 2v + 20 fails for every v from 0 to
    // 255. Red has to dominate clearly, whatever the shading does to its brightness.
    EXPECT_GT(qRed(square), 2 * qGreen(square) + 20) << describe(square) << " over " << describe(ground);
    EXPECT_GT(qRed(square), 2 * qBlue(square) + 20) << describe(square);
    // The corner is compared with the centre pixel of the bare map, so this also relies on the
    // empty ground having one colour at both places.
    EXPECT_EQ(corner(), ground) << describe(corner());
    // At opacity 0 the layer is still on the map, yet the pixel must equal the bare ground
    // exactly.
    map->setLayerOpacity(id, 0.0);
    settle();
    EXPECT_EQ(centre(), ground) << describe(centre());
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(ScenesOnGl, RefusalsOfBuildingsAndTrees)
{
    struct Case {
        LayerKind kind;
        std::string source;
        std::optional<int32_t> maxZoom;
        std::string reason;
    };
    const std::string building = "a building source is Mapbox Vector Tiles (.pbf) or GeoJSON tiles (.json)";
    // One reason can answer several mistakes: a missing maxZoom and a source without placeholders
    // share the buildings message, and a tree layer with maxZoom 31 gets the one about the zoom.
    // The reasons carry no final full stop, as the check below adds it.
    const std::vector<Case> cases = {
        {LayerKind::Buildings, "http://127.0.0.1:9/{z}/{x}/{y}.pbf", std::nullopt,
         "buildings come from a {z}/{x}/{y} vector tile template, and need the zoom that has them (LayerOptions::maxZoom)"},
        {LayerKind::Buildings, "http://127.0.0.1:9/tiles.pbf", 16,
         "buildings come from a {z}/{x}/{y} vector tile template, and need the zoom that has them (LayerOptions::maxZoom)"},
        {LayerKind::Buildings, "http://127.0.0.1:9/{z}/{x}/{y}.png", 16, building},
        {LayerKind::Trees, "http://127.0.0.1:9/{z}/{x}/{y}.pbf", 31,
         "trees stand in the woods of a {z}/{x}/{y} vector tile template, and need the zoom that has them all (LayerOptions::maxZoom)"},
        {LayerKind::Trees, "http://127.0.0.1:9/{z}/{x}/{y}.json", 16, "trees are planted from Mapbox Vector Tiles (.pbf)"},
        {LayerKind::Tiles3D, "", 16, "a 3D Tiles layer needs the URL or path of its tileset.json, or ion:<asset id>"},
        {LayerKind::Tiles3D, "ion:", 16, "\"ion:\" does not name a Cesium ion asset"},
        {LayerKind::Tiles3D, "ion:0", 16, "\"ion:0\" does not name a Cesium ion asset"},
        {LayerKind::Tiles3D, "ion:abc", 16, "\"ion:abc\" does not name a Cesium ion asset"},
        {LayerKind::Tiles3D, "ion:42x", 16, "a Cesium ion asset needs an access token (LayerOptions::accessToken)"},
        {LayerKind::Tiles3D, "/no/such/tileset.json", 16, "\"/no/such/tileset.json\" could not be opened"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the count of one below covers this refusal alone. No
        // frame is rendered in between, so the message has to come from addLayer itself.
        messages.clear();
        LayerOptions options;
        options.maxZoom = c.maxZoom;
        EXPECT_EQ(map->addLayer(c.kind, "layer", c.source, options), 0u) << c.source;
        // Fatal, because the next line reads messages[0].
        ASSERT_EQ(messages.size(), 1u) << c.source;
        EXPECT_EQ(messages[0], "Refused layer \"layer\": " + c.reason + ".");
    }
    // Accepted: a vector tile template in capitals, trees from ".mvt".
    LayerOptions options;
    options.maxZoom = 16;
    messages.clear();
    // The type has to be recognised from ".MVT" in spite of the capitals and the query string
    // after it.
    EXPECT_NE(map->addLayer(LayerKind::Buildings, "b", "http://127.0.0.1:9/{z}/{x}/{y}.MVT?key=1", options), 0u);
    EXPECT_NE(map->addLayer(LayerKind::Trees, "t", "http://127.0.0.1:9/{z}/{x}/{y}.mvt", options), 0u);
    EXPECT_TRUE(messages.empty());
}
} // namespace
