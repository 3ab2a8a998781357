// Buildings streamed from a local GeoJSON tile template, drawn by the model
// pass over the ground in a real OpenGL 4.1 core context; the layer kinds'
// refusals as the map reports them.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"

#include "base/UrlText.h"
#include "base/WebMercator.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace vesk::map;
using vesk::test::OffscreenGl;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kZ = 16;
constexpr int64_t kX = 34816, kY = 22528;

std::string number(double v)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// One tall building over the middle of the tile (tile units 0.2 .. 0.8).
std::string buildingTile()
{
    auto lon = [](double u) { return number(vesk::base::tileColumnToLon(kX + u, kZ)); };
    auto lat = [](double v) { return number(vesk::base::tileRowToLat(kY + v, kZ)); };
    return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"height":60},)"
           R"("geometry":{"type":"Polygon","coordinates":[[[)" +
           lon(0.2) + "," + lat(0.8) + "],[" + lon(0.8) + "," + lat(0.8) + "],[" + lon(0.8) + "," + lat(0.2) + "],[" +
           lon(0.2) + "," + lat(0.2) + "]]]}}]}";
}

std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

class ScenesOnGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OffscreenGl>(kWidth, kHeight);
        if (!gl->ready())
            GTEST_SKIP() << "no OpenGL 4.1 core context";
        map = std::make_unique<CesiumMap>();
        map->setMessageHandler([this](const std::string &m) { messages.push_back(m); });
        map->initializeGL(gl->resolver());
        ASSERT_TRUE(map->renderer().initialised());
        map->resize(kWidth, kHeight, 1.0);
        map->setSkyVisible(false);
        Camera c;
        c.target.lat = vesk::base::tileRowToLat(kY + 0.5, kZ);
        c.target.lon = vesk::base::tileColumnToLon(kX + 0.5, kZ);
        c.target.height = 0.0;
        c.range = 1500;
        c.pitch = -89.9;
        map->setCamera(c, 0);
        dir = std::filesystem::temp_directory_path() / ("vesk-scenes-gl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / std::to_string(kZ) / std::to_string(kX));
        std::ofstream(dir / std::to_string(kZ) / std::to_string(kX) / (std::to_string(kY) + ".geojson")) << buildingTile();
    }
    void TearDown() override
    {
        map.reset();
        std::filesystem::remove_all(dir);
    }

    void settle()
    {
        QElapsedTimer clock;
        clock.start();
        do {
            map->render(gl->framebuffer());
            if (map->needsRedraw())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (map->needsRedraw() && clock.elapsed() < 30000);
        EXPECT_FALSE(map->needsRedraw()) << "the map did not settle";
    }
    QRgb centre() const { return gl->image().pixel(kWidth / 2, kHeight / 2); }
    QRgb corner() const { return gl->image().pixel(8, 8); }

    std::unique_ptr<OffscreenGl> gl;
    std::unique_ptr<CesiumMap> map;
    std::filesystem::path dir;
    std::vector<std::string> messages;
};

TEST_F(ScenesOnGl, BuildingRoofCoversTheGroundAndGoesWithItsLayer)
{
    settle();
    const QRgb ground = centre();
    const QRgb groundCorner = corner();

    LayerOptions options;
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

    map->setLayerVisible(id, false);
    settle();
    EXPECT_EQ(centre(), ground) << describe(centre());
    map->setLayerVisible(id, true);
    settle();
    EXPECT_EQ(centre(), roof) << describe(centre());
    map->removeLayer(id);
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
    const std::vector<Case> cases = {
        {LayerKind::Buildings, "http://127.0.0.1:9/{z}/{x}/{y}.pbf", std::nullopt,
         "buildings come from a {z}/{x}/{y} vector tile template, and need the zoom that has them (LayerOptions::maxZoom)"},
        {LayerKind::Buildings, "http://127.0.0.1:9/tiles.pbf", 16,
         "buildings come from a {z}/{x}/{y} vector tile template, and need the zoom that has them (LayerOptions::maxZoom)"},
        {LayerKind::Buildings, "http://127.0.0.1:9/{z}/{x}/{y}.png", 16, building},
        {LayerKind::Trees, "http://127.0.0.1:9/{z}/{x}/{y}.pbf", 31,
         "trees stand in the woods of a {z}/{x}/{y} vector tile template, and need the zoom that has them all (LayerOptions::maxZoom)"},
        {LayerKind::Trees, "http://127.0.0.1:9/{z}/{x}/{y}.json", 16, "trees are planted from Mapbox Vector Tiles (.pbf)"},
    };
    for (const Case &c : cases) {
        messages.clear();
        LayerOptions options;
        options.maxZoom = c.maxZoom;
        EXPECT_EQ(map->addLayer(c.kind, "layer", c.source, options), 0u) << c.source;
        ASSERT_EQ(messages.size(), 1u) << c.source;
        EXPECT_EQ(messages[0], "Refused layer \"layer\": " + c.reason + ".");
    }
    // Accepted: a vector tile template in capitals, trees from ".mvt".
    LayerOptions options;
    options.maxZoom = 16;
    messages.clear();
    EXPECT_NE(map->addLayer(LayerKind::Buildings, "b", "http://127.0.0.1:9/{z}/{x}/{y}.MVT?key=1", options), 0u);
    EXPECT_NE(map->addLayer(LayerKind::Trees, "t", "http://127.0.0.1:9/{z}/{x}/{y}.mvt", options), 0u);
    EXPECT_TRUE(messages.empty());
}
}
