// The engine without a GL context: refused start-up, the GPU budget rule,
// messages, frames owed, and the height queries over a terrarium archive.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "base/WebMercator.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using namespace vesk::map;

TEST(CesiumMap, ANullResolverCannotDrawAndKeepsAskingForFrames)
{
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &m) { messages.push_back(m); });
    EXPECT_TRUE(map.needsRedraw());
    map.initializeGL(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The map cannot draw: the OpenGL entry points could not be loaded.");
    map.render(0); // harmless
    EXPECT_TRUE(map.needsRedraw());
    EXPECT_EQ(map.framesRendered(), 0);
    // A resolver that knows no entry point fails the same way.
    map.initializeGL([](const char *) -> void * { return nullptr; });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], messages[0]);
}

// Nothing in the engine falls back to process-wide services: an engine, an
// elevation source or a layer made without them is refused.
TEST(CesiumMap, AnEngineWithoutItsServicesIsRefused)
{
    EXPECT_THROW(vesk::map::engine::CesiumMap{nullptr}, std::invalid_argument);
    EXPECT_THROW(vesk::map::engine::createCesiumMap(nullptr), std::invalid_argument);
    using engine::ElevationSource;
    EXPECT_THROW(ElevationSource::fromTemplate("https://dem.invalid/{z}/{x}/{y}.png", 0, 12, engine::kTerrariumEncoding, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(ElevationSource::fromArchive(nullptr, engine::kTerrariumEncoding, nullptr), std::invalid_argument);
    for (const vesk::map::engine::LayerKind kind :
         {vesk::map::engine::LayerKind::Imagery, vesk::map::engine::LayerKind::Elevation}) {
        engine::Layer layer;
        layer.kind = kind;
        layer.source = "https://t.example/{z}/{x}/{y}.png";
        EXPECT_THROW(engine::makeLayer(layer, engine::LayerMaking{}), std::invalid_argument) << int(kind);
    }

    // With them, all three are made.
    const auto services = vesk::test::engineServices();
    EXPECT_NO_THROW(vesk::map::engine::CesiumMap{services});
    EXPECT_NE(vesk::map::engine::createCesiumMap(services), nullptr);
    EXPECT_NE(ElevationSource::fromTemplate("https://dem.invalid/{z}/{x}/{y}.png", 0, 12, engine::kTerrariumEncoding, services),
              nullptr);
}

TEST(CesiumMap, GpuBudgetFollowsTheReportedMemory)
{
    struct Case {
        int64_t memory, budget;
    };
    const Case cases[] = {{0, 805'306'368},
                          {-5, 805'306'368},
                          {500LL * 1024 * 1024, 402'653'184},
                          {2LL * 1024 * 1024 * 1024, 2LL * 1024 * 1024 * 1024 * 35 / 100},
                          {16LL * 1024 * 1024 * 1024, 3'221'225'472}};
    for (const Case &c : cases)
        EXPECT_EQ(vesk::map::engine::CesiumMap::gpuBudgetFor(c.memory), c.budget) << c.memory;
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    EXPECT_EQ(map.gpuBudget(), 805'306'368) << "before start-up";
}

TEST(CesiumMap, BadCamerasAndSizesAreRefusedOrClamped)
{
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &m) { messages.push_back(m); });
    vesk::map::engine::Camera good;
    good.target.lat = 10;
    good.target.lon = 20;
    good.target.height = 0.0;
    good.range = 5000;
    map.setCamera(good, 0);
    vesk::map::engine::Camera bad = good;
    bad.range = NAN;
    map.setCamera(bad, 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The camera was refused: its numbers are not all finite.");
    EXPECT_DOUBLE_EQ(map.camera().range, 5000);
    // Pitch -95 and 0 are kept within -89.9 .. -1.
    for (const auto &[pitch, expected] : {std::pair{-95.0, -89.9}, std::pair{0.0, -1.0}}) {
        vesk::map::engine::Camera c = good;
        c.pitch = pitch;
        map.setCamera(c, 0);
        EXPECT_DOUBLE_EQ(map.camera().pitch, expected);
    }
    map.resize(0, -5, 0);
    map.resize(100, 100, NAN);
    EXPECT_TRUE(map.toScreen(vesk::map::engine::GeoPoint{10, 20, 0.0}).has_value());
}

TEST(CesiumMap, HeightQueriesWithoutElevationLayersAreUnknown)
{
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    const vesk::map::engine::HeightGrid grid = map.heightGrid(45, 7, 46, 8, 4, 30);
    EXPECT_EQ(grid.n, 4);
    ASSERT_EQ(grid.heights.size(), 16u);
    for (float h : grid.heights)
        EXPECT_TRUE(std::isnan(h));
    EXPECT_EQ(map.heightGrid(45, 7, 46, 8, 0, 30).n, 0);
    const auto heights =
        map.sampleHeights({vesk::map::engine::GeoPoint{1, 2, std::nullopt}, vesk::map::engine::GeoPoint{3, 4, std::nullopt}}, 10);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_TRUE(std::isnan(heights[0]) && std::isnan(heights[1]));
    EXPECT_TRUE(map.sampleHeights({}, 10).empty());
    const vesk::map::engine::ElevationAnswer answer = map.queryElevation(vesk::map::engine::GeoPoint{1, 2, std::nullopt});
    EXPECT_FALSE(answer.known);
    EXPECT_EQ(answer.metresPerPixel, 0.0);
    EXPECT_FALSE(map.groundHeight(89, 0).has_value()) << "nothing drawn yet";
    const glm::dvec3 surface = map.surfacePoint(0, 0);
    EXPECT_NEAR(surface.x, 6'378'137.0, 1e-6) << "on the ellipsoid before terrain is drawn";
}

// A terrarium PMTiles archive of the sloping plane, zooms 0 to 3.
std::filesystem::path planeArchive()
{
    using namespace vesk::test::terrain;
    const auto path = vesk::test::makeTempDir("heights") / "plane.pmtiles";
    EXPECT_EQ(writeTerrariumArchive(path, 3, std::nullopt, [](int z, int x, int y) { return planeTile(z, x, y, 32); }), "");
    return path;
}

double planeAt(double lat, double lon)
{
    using namespace vesk::test::terrain;
    return planeHeight(vesk::base::lonToTileColumn(lon, 0), vesk::base::latToTileRow(lat, 0));
}

TEST(CesiumMap, HeightQueriesReadTheTerrariumArchive)
{
    const auto path = planeArchive();
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    vesk::map::engine::LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map.addLayer(vesk::map::engine::LayerKind::Elevation, "Plane", path.string(), options), 0u);

    const vesk::map::engine::HeightGrid grid = map.heightGrid(40, 0, 50, 10, 3, 0);
    ASSERT_EQ(grid.n, 3);
    struct Case {
        int row, column;
        double lat, lon;
    };
    for (const Case &c : {Case{0, 0, 50, 0}, Case{1, 1, 45, 5}, Case{2, 2, 40, 10}, Case{0, 2, 50, 10}})
        EXPECT_NEAR(grid.heights[size_t(c.row * 3 + c.column)], planeAt(c.lat, c.lon), 5.0) << c.row << "," << c.column;
    // n = 1 samples the north-west corner.
    const vesk::map::engine::HeightGrid one = map.heightGrid(40, 0, 50, 10, 1, 0);
    ASSERT_EQ(one.heights.size(), 1u);
    EXPECT_NEAR(one.heights[0], planeAt(50, 0), 5.0);

    const auto heights =
        map.sampleHeights({vesk::map::engine::GeoPoint{-20, 100, std::nullopt}, vesk::map::engine::GeoPoint{60, -120, 9.0}}, 0);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_NEAR(heights[0], planeAt(-20, 100), 5.0);
    EXPECT_NEAR(heights[1], planeAt(60, -120), 5.0);

    const vesk::map::engine::ElevationAnswer answer = map.queryElevation(vesk::map::engine::GeoPoint{12, 34, std::nullopt});
    EXPECT_TRUE(answer.known);
    EXPECT_NEAR(answer.height, planeAt(12, 34), 5.0);
    EXPECT_GT(answer.metresPerPixel, 0.0);
}

TEST(CesiumMap, AnArchiveThatFailsUnderTheQueryGivesUnknownHeightsNotExceptions)
{
    // The archive is opened, then its tiles vanish: every read fails.
    const auto path = planeArchive();
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    vesk::map::engine::LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map.addLayer(vesk::map::engine::LayerKind::Elevation, "Broken", path.string(), options), 0u);
    std::filesystem::resize_file(path, 200);
    vesk::map::engine::ElevationAnswer answer;
    EXPECT_NO_THROW(answer = map.queryElevation(vesk::map::engine::GeoPoint{12, 34, std::nullopt}));
    EXPECT_FALSE(answer.known);
    EXPECT_EQ(answer.metresPerPixel, 0.0);
    const auto heights = map.sampleHeights({vesk::map::engine::GeoPoint{12, 34, std::nullopt}}, 0);
    EXPECT_TRUE(std::isnan(heights[0]));
}

TEST(CesiumMap, WorkerMessagesAfterTheHandlerChangesReachTheNewHandler)
{
    // Handlers swapped while another thread reports: no race, no lost call
    // into a destroyed handler (run under ThreadSanitizer to see races).
    vesk::map::engine::CesiumMap map{vesk::test::engineServices()};
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    map.setMessageHandler([&](const std::string &) { ++calls; });
    // Worker-side reports go through the tileset options' load-error callback.
    const auto options = map.tilesetOptions();
    std::thread worker([&] {
        vesk::map::tiles::TilesetLoadFailureDetails details;
        details.message = "a test failure";
        for (int i = 0; i < 5000; ++i)
            options.loadErrorCallback(details);
        done = true;
    });
    while (!done)
        map.setMessageHandler([&](const std::string &) { ++calls; });
    worker.join();
    EXPECT_EQ(calls.load(), 5000);
}

// A picture held while tiles load is drawn again after a span that grows
// with what drawing it took, capped some time after the drawing ended: a
// frame that itself takes longer than the cap (a loaded machine, a million
// points on a software renderer) must still be held after it, or every
// loading frame would be drawn in full.
TEST(CesiumMap, AHeldPictureIsDrawnAgainAfterASpanCountedFromTheEndOfItsDrawing)
{
    using namespace std::chrono_literals;
    using Map = vesk::map::engine::CesiumMap;
    const std::chrono::steady_clock::time_point start{100s};
    struct Case {
        std::chrono::milliseconds cost;
        std::chrono::milliseconds heldFor; // from the start of the drawing
    };
    const Case cases[] = {
        {0ms, 0ms},       // nothing measured: nothing held
        {10ms, 40ms},     // cheap: four times the drawing
        {500ms, 2000ms},  // three drawings after it, just the cap
        {1400ms, 3400ms}, // the cap after the drawing ended
        {2500ms, 4500ms}, // longer than the cap itself: still held after it
        {30000ms, 32000ms},
    };
    for (const Case &c : cases) {
        const auto end = Map::holdEnd(start, c.cost);
        EXPECT_EQ(end, start + c.heldFor) << "a drawing of " << c.cost.count() << " ms";
        EXPECT_GE(end, start + c.cost) << "a picture is held at least until its drawing ended";
    }
    // A clock step that made the cost negative holds nothing.
    EXPECT_EQ(Map::holdEnd(start, -5s), start);
}

} // namespace
