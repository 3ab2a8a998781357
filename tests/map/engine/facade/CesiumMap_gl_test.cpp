// The engine drawing into an offscreen framebuffer of a real OpenGL 4.1 core
// context: the globe against the clear colour for a known camera, relief of
// an elevation archive, the sky switched on and off, flights, every GL
// object released when the map goes, and the terrain cache within its
// bound on a tour of the globe.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/tileset/Tileset.h"
#include "base/WebMercator.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;
using vesk::test::OffscreenGl;
using vesk::test::settle;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

int brightness(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

// A terrarium archive of a steep round mountain, 6,000 m high at (0, 0) and
// one degree across, on flat ground: zooms 0 to 3 everywhere, 4 to 8 near it.
std::string mountainArchive()
{
    using namespace vesk::test::terrain;
    const auto path = vesk::test::makeTempDir("relief") / "mountain.pmtiles";
    const std::string failure = writeTerrariumArchive(path, 8, DetailArea{-2, -2, 2, 2}, [](int z, int x, int y) {
        constexpr int size = 32;
        std::vector<uint8_t> samples;
        for (int row = 0; row < size; ++row)
            for (int column = 0; column < size; ++column) {
                const double lon = vesk::base::tileColumnToLon(x + (column + 0.5) / size, z);
                const double lat = vesk::base::tileRowToLat(y + (row + 0.5) / size, z);
                const double d = std::hypot(lat, lon) / 0.5;
                const auto p = terrariumPixel(d < 1 ? 6000.0 * (1 - d * d) : 0.0);
                samples.insert(samples.end(), p.begin(), p.end());
            }
        return encodePng(size, size, 2, 8, samples);
    });
    EXPECT_EQ(failure, "");
    return path.string();
}

class MapOnGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OffscreenGl>(kWidth, kHeight);
        VESK_REQUIRE_TOOL(gl->ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    }
    std::unique_ptr<OffscreenGl> gl;
};

TEST_F(MapOnGl, TheGlobeSitsAtTheScreenCentreAgainstTheClearColour)
{
    CesiumMap map{vesk::test::engineServices()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &m) { messages.push_back(m); });
    map.initializeGL(gl->resolver());
    ASSERT_TRUE(map.renderer().initialised()) << (messages.empty() ? "" : messages.front());
    map.resize(kWidth, kHeight, 1.0);
    map.setSkyVisible(false);
    map.setCamera(downAt(0, 0, 20'000'000), 0);
    settle(map, *gl);
    EXPECT_FALSE(map.needsRedraw());
    const QImage frame = gl->image();
    // Without the sky the corners are the clear colour (0.067 grey).
    for (const QPoint corner : {QPoint(0, 0), QPoint(kWidth - 1, 0), QPoint(0, kHeight - 1)})
        EXPECT_NEAR(qRed(frame.pixel(corner)), 17, 1) << corner.x() << "," << corner.y();
    // The centre is the terrain's light ground colour.
    const QRgb centre = frame.pixel(kWidth / 2, kHeight / 2);
    EXPECT_GT(qRed(centre), 150);
    EXPECT_NEAR(qRed(centre), qGreen(centre), 2) << "untextured ground is grey";
    // The globe's limb lies where the ellipsoid's horizon projects: a point on
    // the equator 60 degrees east is inside the disc; one in the sky is not.
    const auto inside = map.toScreen(GeoPoint{0.0, 60.0, 0.0});
    ASSERT_TRUE(inside.has_value());
    EXPECT_GT(qRed(frame.pixel(int(inside->x), int(inside->y))), 100);
    EXPECT_FALSE(map.toScreen(GeoPoint{0.0, 180.0, 0.0}).has_value()) << "the far side is hidden";
    // A pick at the centre finds the ground under the camera.
    const auto ground = map.pick(kWidth / 2.0, kHeight / 2.0);
    ASSERT_TRUE(ground.has_value());
    EXPECT_NEAR(ground->lat, 0.0, 0.01);
    EXPECT_NEAR(ground->lon, 0.0, 0.01);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(MapOnGl, SkyOnColoursTheSpaceAroundTheGlobe)
{
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    map.resize(kWidth, kHeight, 1.0);
    Camera low = downAt(10, 20, 300'000);
    low.pitch = -10; // the horizon in view
    map.setCamera(low, 0);
    settle(map, *gl, 8000);
    const QImage withSky = gl->image();
    map.setSkyVisible(false);
    settle(map, *gl, 8000);
    const QImage withoutSky = gl->image();
    if (qEnvironmentVariableIsSet("VESK_DUMP")) {
        withSky.save("/tmp/i13_sky.png");
        withoutSky.save("/tmp/i13_nosky.png");
    }
    // Above the horizon the sky draws a bluish band of air over the clear
    // colour; without it space is the clear colour.
    int airPixels = 0;
    for (int y = 0; y < kHeight / 2; ++y) {
        const QRgb with = withSky.pixel(kWidth / 2, y);
        if (brightness(with) > brightness(withoutSky.pixel(kWidth / 2, y)) + 30 && qBlue(with) > qRed(with))
            ++airPixels;
    }
    EXPECT_GT(airPixels, 3);
    EXPECT_NEAR(qRed(withoutSky.pixel(kWidth / 2, 2)), 17, 1);
}

TEST_F(MapOnGl, AnElevationArchiveChangesThePictureWhereItsReliefIs)
{
    const std::string archive = mountainArchive();
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    map.resize(kWidth, kHeight, 1.0);
    map.setSkyVisible(false);
    map.setCamera(downAt(0, 0, 400'000), 0);
    settle(map, *gl);
    const QImage flat = gl->image();

    LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map.addLayer(LayerKind::Elevation, "Mountain", archive, options), 0u);
    settle(map, *gl);
    const QImage relief = gl->image();
    if (qEnvironmentVariableIsSet("VESK_DUMP")) {
        flat.save("/tmp/i13_flat.png");
        relief.save("/tmp/i13_relief.png");
    }

    // Pixels over the mountain change (shading); pixels of flat ground far
    // from it and of space do not.
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (std::abs(brightness(flat.pixel(x, y)) - brightness(relief.pixel(x, y))) > 6)
                ++changed;
    EXPECT_GT(changed, 2000) << "the relief shades the mountain's slopes";
    const auto plain = map.toScreen(GeoPoint{-0.8, -1.1, std::nullopt});
    ASSERT_TRUE(plain.has_value());
    EXPECT_NEAR(brightness(flat.pixel(int(plain->x), int(plain->y))), brightness(relief.pixel(int(plain->x), int(plain->y))), 6);

    // The drawn terrain answers heights, and the facade's queries read the archive.
    const auto drawn = map.groundHeight(0.0, 0.0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_GT(*drawn, 5000.0);
    const ElevationAnswer peak = map.queryElevation(GeoPoint{0.1, 0.1, std::nullopt});
    EXPECT_TRUE(peak.known);
    EXPECT_NEAR(peak.height, 6000.0 * (1 - (0.1 * 0.1 * 2) / (0.5 * 0.5)), 150.0);
}

// Points picked together answer as each picked alone, to the bit: on the
// mountain's drawn tiles seen from the side (ground, slopes that hide the
// ground behind them, and sky), before any tile is drawn, and for points
// that are no number. The grid lies off the view's centre lines, which
// here run along tile seams; rays along seams are checked apart.
TEST_F(MapOnGl, PickManyAnswersAsPickDoesForEachPoint)
{
    const std::string archive = mountainArchive();
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    map.resize(kWidth, kHeight, 1.0);
    map.setSkyVisible(false);
    std::vector<ScreenPoint> points;
    for (int i = 0; i <= 12; ++i)
        for (int k = 0; k <= 12; ++k)
            points.push_back({kWidth * i / 12.0 + 0.37, kHeight * k / 12.0 + 0.37});
    points.push_back({std::nan(""), 10.0});
    points.push_back({10.0, std::numeric_limits<double>::infinity()});
    const auto expectSame = [&](const char *when, size_t minimumHits) {
        SCOPED_TRACE(when);
        const std::vector<std::optional<GeoPoint>> together = map.pickMany(points);
        ASSERT_EQ(together.size(), points.size());
        size_t hits = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(i);
            const std::optional<GeoPoint> alone = map.pick(points[i].x, points[i].y);
            ASSERT_EQ(together[i].has_value(), alone.has_value());
            if (!alone)
                continue;
            ++hits;
            EXPECT_EQ(together[i]->lat, alone->lat);
            EXPECT_EQ(together[i]->lon, alone->lon);
            EXPECT_EQ(together[i]->height, alone->height);
        }
        EXPECT_GE(hits, minimumHits);
        EXPECT_FALSE(together[points.size() - 2]) << "a point that is no number";
        EXPECT_FALSE(together[points.size() - 1]);
    };
    Camera side = downAt(0.0, 0.0, 90'000);
    side.pitch = -12.0;
    side.heading = 90.0;
    map.setCamera(side, 0);
    expectSame("before the first frame", 60);
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map.addLayer(LayerKind::Elevation, "Mountain", archive, options), 0u);
    settle(map, *gl);
    expectSame("on the drawn relief", 60);
    // Over the mountain the picks find its slopes, thousands of metres up.
    const std::optional<GeoPoint> slope = map.pickMany({{kWidth / 2.0 + 0.37, kHeight / 2.0 + 0.37}}).front();
    ASSERT_TRUE(slope);
    ASSERT_TRUE(slope->height);
    EXPECT_GT(*slope->height, 1000.0);

    // Straight down on the summit, where four tiles meet: the ray through
    // the view's centre runs along both seams and still finds the summit,
    // as do the rays along the centre lines.
    side.pitch = -89.9;
    map.setCamera(side, 0);
    settle(map, *gl);
    const std::optional<GeoPoint> summit = map.pick(kWidth / 2.0, kHeight / 2.0);
    ASSERT_TRUE(summit);
    EXPECT_NEAR(summit->lat, 0.0, 0.01);
    EXPECT_NEAR(summit->lon, 0.0, 0.01);
    ASSERT_TRUE(summit->height);
    EXPECT_GT(*summit->height, 5000.0);
    std::vector<ScreenPoint> centreLines;
    for (int i = 0; i <= 12; ++i) {
        centreLines.push_back({kWidth / 2.0, kHeight * i / 12.0});
        centreLines.push_back({kWidth * i / 12.0, kHeight / 2.0});
    }
    const std::vector<std::optional<GeoPoint>> onLines = map.pickMany(centreLines);
    for (size_t i = 0; i < centreLines.size(); ++i) {
        SCOPED_TRACE(i);
        const std::optional<GeoPoint> alone = map.pick(centreLines[i].x, centreLines[i].y);
        ASSERT_TRUE(onLines[i]);
        ASSERT_TRUE(alone);
        EXPECT_EQ(onLines[i]->lat, alone->lat);
        EXPECT_EQ(onLines[i]->lon, alone->lon);
    }
}

TEST_F(MapOnGl, SetCameraFliesAndReportsTheTargetBeforeTheFirstFrame)
{
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    map.resize(kWidth, kHeight, 1.0);
    Camera target = downAt(40, -100, 50'000);
    target.pitch = -95;
    map.setCamera(target, 2);
    // Before any frame the map reports where it goes, pitch clamped.
    EXPECT_DOUBLE_EQ(map.camera().target.lat, 40);
    EXPECT_DOUBLE_EQ(map.camera().pitch, -89.9);
    settle(map, *gl);
    EXPECT_NEAR(map.camera().target.lat, 40, 1e-9);
    EXPECT_NEAR(map.camera().target.lon, -100, 1e-9);
    EXPECT_NEAR(map.camera().range, 50'000, 1e-6);
    EXPECT_GE(map.framesRendered(), 8) << "a settled view draws eight more frames";

    // A glide takes its 0.8 s while frames are drawn.
    Camera next = target;
    next.target.lon = -99;
    QElapsedTimer clock;
    clock.start();
    map.setCamera(next, 1);
    settle(map, *gl);
    EXPECT_GE(clock.elapsed(), 750);
    EXPECT_NEAR(map.camera().target.lon, -99, 1e-9);
}

TEST_F(MapOnGl, EveryGlObjectIsReleasedWhenTheMapGoes)
{
    auto map = std::make_unique<CesiumMap>(vesk::test::engineServices());
    map->initializeGL(gl->resolver());
    map->resize(kWidth, kHeight, 1.0);
    map->setCamera(downAt(46, 7, 2'000'000), 0);
    GeoImage drape;
    drape.south = 45;
    drape.west = 6;
    drape.north = 47;
    drape.east = 8;
    drape.width = 2;
    drape.height = 2;
    drape.pixels.assign(16, 200);
    map->setDrapeImage(drape);
    settle(*map, *gl);

    std::vector<GLuint> buffers, arrays, textures;
    map->terrainTileset()->forEachLoadedTile([&](vesk::map::tiles::Tile &tile) {
        if (const auto *gpu = vesk::map::engine::tileRenderResources(tile))
            for (const auto &draw : gpu->draws) {
                buffers.push_back(draw.vertexBuffer);
                arrays.push_back(draw.vertexArray);
            }
    });
    ASSERT_FALSE(arrays.empty()) << "terrain tiles were drawn";
    const auto programs = map->renderer().programs();
    textures.push_back(map->renderer().drapeTextures()[0]);
    ASSERT_NE(textures.back(), 0u);

    map.reset();
    auto *f = gl->context().extraFunctions();
    for (GLuint p : programs)
        EXPECT_FALSE(f->glIsProgram(p)) << p;
    for (GLuint b : buffers)
        EXPECT_FALSE(f->glIsBuffer(b)) << b;
    for (GLuint a : arrays)
        EXPECT_FALSE(f->glIsVertexArray(a)) << a;
    for (GLuint t : textures)
        EXPECT_FALSE(f->glIsTexture(t)) << t;
}

// A tour of 48 views, from 5,000 km down to 1 km over eight places around
// the globe: the terrain tiles kept after each view stay within the
// cache's bound although the tour loads several times as much, the tile
// tree does not grow with the places visited, and a close
// view visited again, whose tiles were let go on the way, is drawn again
// to the pixel.
TEST_F(MapOnGl, TheTerrainCacheStaysWithinItsBoundOnATourOfTheGlobe)
{
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    ASSERT_TRUE(map.renderer().initialised());
    map.resize(kWidth, kHeight, 1.0);
    map.setSkyVisible(false);
    std::vector<Camera> views;
    for (int place = 0; place < 8; ++place)
        for (int step = 0; step < 6; ++step)
            views.push_back(
                downAt(-55.0 + 15.0 * place, -170.0 + 43.0 * place, 5'000'000.0 * std::pow(1'000.0 / 5'000'000.0, step / 5.0)));
    const auto drawAt = [&](const Camera &view) {
        map.setCamera(view, 0);
        settle(map, *gl, 60000);
        EXPECT_FALSE(map.needsRedraw());
        map.drawNextFrameInFull();
        map.render(gl->framebuffer());
        return gl->image();
    };
    std::map<const vesk::map::tiles::Tile *, int64_t> loaded;
    int64_t most = 0;
    std::vector<int64_t> nodes; // the tree's nodes after each view
    QImage firstClose;
    for (size_t k = 0; k < views.size(); ++k) {
        const QImage picture = drawAt(views[k]);
        if (k == 5)
            firstClose = picture;
        most = std::max(most, map.terrainTileset()->getTotalDataBytes());
        nodes.push_back(map.terrainTileset()->getNumberOfTiles());
        map.terrainTileset()->forEachLoadedTile(
            [&](vesk::map::tiles::Tile &tile) { loaded.try_emplace(&tile, tile.getCountedBytes()); });
    }
    int64_t tour = 0;
    for (const auto &[tile, bytes] : loaded)
        tour += bytes;
    EXPECT_GT(tour, 2 * CesiumMap::kTerrainCacheBytes) << "the tour asks for more than the cache keeps";
    EXPECT_LE(most, CesiumMap::kTerrainCacheBytes);
    // The tree holds what recent views visited: the nodes of the tiles the
    // places left behind go, so the tree at the last places is no larger
    // than at the first two, give or take what the views differ by.
    const int64_t firstTwoPlaces = *std::max_element(nodes.begin(), nodes.begin() + 12);
    EXPECT_LE(*std::max_element(nodes.begin(), nodes.end()), 2 * firstTwoPlaces);
    EXPECT_EQ(vesk::test::differingPixels(drawAt(views[5]), firstClose), 0);
}

} // namespace

namespace {

TEST_F(MapOnGl, TheStartingViewSettles)
{
    // The camera a map starts with: straight down on (0, 0) from 12 km.
    CesiumMap map{vesk::test::engineServices()};
    map.initializeGL(gl->resolver());
    map.resize(640, 480, 1.0);
    const int frames = settle(map, *gl, 60000);
    EXPECT_FALSE(map.needsRedraw()) << frames << " frames, loads " << map.pendingLoads();
    EXPECT_EQ(map.pendingLoads(), 0);
}

} // namespace
