// Imagery layers drawn on the globe in a real OpenGL 4.1 core context: a
// raster archive and a {z}/{x}/{y} server whose west and east halves differ
// in colour, each colour on its own side of the screen; visibility, opacity
// and removal; an image layer draped over its box; an ancestor's image while its child loads; a failing server
// leaving the grey globe drawn and the map settled.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "map/overlays/OverlayFactories.h"
#include "map/tiles/raster/RasterOverlayCollection.h"
#include "map/tiles/tileset/Tileset.h"
#include "base/WebMercator.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <thread>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;
using vesk::test::LoopbackHttpServer;
using vesk::test::OffscreenGl;
using vesk::test::settle;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr QRgb kWest = qRgb(220, 30, 30);
constexpr QRgb kEast = qRgb(30, 30, 220);

// A 256-pixel tile of the XYZ tile (z, x, y): west of the prime meridian
// red, east of it blue.
std::string halvesTile(int z, int x, int)
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int column = 0; column < 256; ++column) {
        const double lon = vesk::base::tileColumnToLon(x + (column + 0.5) / 256.0, z);
        const QRgb colour = lon < 0.0 ? kWest : kEast;
        for (int row = 0; row < 256; ++row)
            image.setPixel(column, row, colour);
    }
    return vesk::test::pngBytes(image);
}

std::string halvesPmTiles(int maxZoom)
{
    const auto path = vesk::test::makeTempDir("imagery") / "halves.pmtiles";
    vesk::style::PmTilesWriter writer;
    EXPECT_TRUE(writer.open(path, vesk::test::worldArchiveOptions(2, 0, maxZoom)).ok());
    for (int z = 0; z <= maxZoom; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                EXPECT_TRUE(writer.addTile(z, x, y, halvesTile(z, x, y)));
    EXPECT_TRUE(writer.finish().value());
    return path.string();
}

// z/x/y of a request path "/z/x/y.png"; false when it is not one.
bool parseTilePath(const std::string &path, int &z, int &x, int &y)
{
    int *fields[3] = {&z, &x, &y};
    const char *p = path.data();
    const char *end = path.data() + path.size();
    for (int i = 0; i < 3; ++i) {
        if (p >= end || *p != '/')
            return false;
        ++p;
        const auto [next, ec] = std::from_chars(p, end, *fields[i]);
        if (ec != std::errc())
            return false;
        p = next;
    }
    return std::string_view(p, size_t(end - p)) == ".png";
}

LoopbackHttpServer::Response tileResponse(const LoopbackHttpServer::Request &request)
{
    int z = 0, x = 0, y = 0;
    if (!parseTilePath(request.path, z, x, y) || z < 0 || z > 6 || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
        return {404, "", {}, "no such tile"};
    LoopbackHttpServer::Response response;
    response.headers.push_back({"Content-Type", "image/png"});
    response.body = halvesTile(z, x, y);
    return response;
}

bool reddish(QRgb p) { return qRed(p) > 2 * qBlue(p) + 20 && qRed(p) > 100; }
bool bluish(QRgb p) { return qBlue(p) > 2 * qRed(p) + 20 && qBlue(p) > 100; }
bool greyish(QRgb p) { return std::abs(qRed(p) - qBlue(p)) < 25 && std::abs(qRed(p) - qGreen(p)) < 25 && qRed(p) > 60; }

class ImageryOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        services = vesk::test::engineServicesWithOverlays();
        startMap(kWidth, kHeight);
    }

    // The points a quarter of the width in from each side at mid-height.
    QRgb westPixel() const { return gl->image().pixel(kWidth / 4, kHeight / 2); }
    QRgb eastPixel() const { return gl->image().pixel(3 * kWidth / 4, kHeight / 2); }
    static std::string describe(QRgb p)
    {
        return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
    }
};

TEST_F(ImageryOnGl, ArchivesDrawEachHalfOfTheWorldOnItsOwnSideOfTheScreen)
{
    struct Case {
        const char *name;
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"pmtiles", [] { return halvesPmTiles(2); }},
        {"mbtiles",
         []() -> std::string {
             const QString tool = QStandardPaths::findExecutable("gdal_translate");
             if (tool.isEmpty())
                 return {};
             const auto dir = vesk::test::makeTempDir("imagery-mb");
             const std::string png = (dir / "world.png").string();
             QImage world(512, 512, QImage::Format_RGB32);
             for (int column = 0; column < 512; ++column)
                 for (int row = 0; row < 512; ++row)
                     world.setPixel(column, row, column < 256 ? kWest : kEast);
             EXPECT_TRUE(world.save(QString::fromStdString(png), "PNG"));
             const std::string out = (dir / "halves.mbtiles").string();
             QProcess gdal;
             gdal.start(tool, {"-q", "-of", "MBTiles", "-a_srs", "EPSG:3857", "-a_ullr", "-20037508.34", "20037508.34",
                               "20037508.34", "-20037508.34", QString::fromStdString(png), QString::fromStdString(out)});
             EXPECT_TRUE(gdal.waitForFinished(60000));
             EXPECT_EQ(gdal.exitCode(), 0) << gdal.readAllStandardError().toStdString();
             return out;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        if (path.empty()) {
            ADD_FAILURE() << "gdal_translate is missing (scripts/packages.txt lists gdal-bin)";
            continue;
        }
        map->setCamera(downAt(0, 0, 20'000'000), 0);
        const uint64_t id = map->addLayer(LayerKind::Imagery, "halves", path, {});
        ASSERT_NE(id, 0u) << (messages.empty() ? "" : messages.back());
        settle(*map, *gl);
        EXPECT_FALSE(map->needsRedraw());
        EXPECT_EQ(map->pendingLoads(), 0);
        EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
        EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());

        // Hidden, the layer leaves the grey ground; at half opacity it is
        // mixed with it; shown again, it is whole.
        map->setLayerVisible(id, false);
        settle(*map, *gl);
        EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
        EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
        map->setLayerVisible(id, true);
        map->setLayerOpacity(id, 0.5);
        settle(*map, *gl);
        const QRgb half = westPixel();
        EXPECT_GT(qRed(half), qBlue(half) + 40) << describe(half);
        EXPECT_GT(qBlue(half), 60) << describe(half);
        map->setLayerOpacity(id, 1.0);
        settle(*map, *gl);
        EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());

        map->removeLayer(id);
        settle(*map, *gl);
        EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
        EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
    }
}

TEST_F(ImageryOnGl, TheLaterOfTwoOpaqueLayersIsDrawnOverTheEarlierAndSurvivesATerrainRebuild)
{
    const std::string halves = halvesPmTiles(1);
    const auto dir = vesk::test::makeTempDir("imagery-green");
    const std::string green = (dir / "green.pmtiles").string();
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options = vesk::test::worldArchiveOptions(2, 0, 0);
        options.east = 0; // the western half only
        ASSERT_TRUE(writer.open(green, options).ok());
        QImage image(256, 256, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int column = 0; column < 128; ++column)
            for (int row = 0; row < 256; ++row)
                image.setPixel(column, row, qRgb(30, 200, 30));
        ASSERT_TRUE(writer.addTile(0, 0, 0, vesk::test::pngBytes(image)));
        ASSERT_TRUE(writer.finish().value());
    }
    map->setCamera(downAt(0, 0, 20'000'000), 0);
    ASSERT_NE(map->addLayer(LayerKind::Imagery, "halves", halves, {}), 0u);
    const uint64_t top = map->addLayer(LayerKind::Imagery, "green", green, {});
    ASSERT_NE(top, 0u);
    settle(*map, *gl);
    EXPECT_GT(qGreen(westPixel()), 150) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());

    // A flat elevation layer makes a new terrain tileset; both overlays come
    // over to it.
    const std::string flat = (dir / "flat.pmtiles").string();
    {
        vesk::style::PmTilesWriter writer;
        ASSERT_TRUE(writer.open(flat, vesk::test::worldArchiveOptions(2, 0, 0)).ok());
        // terrarium: height 0
        ASSERT_TRUE(writer.addTile(0, 0, 0, vesk::test::solidPngTile(qRgb(128, 0, 0), 32)));
        ASSERT_TRUE(writer.finish().value());
    }
    LayerOptions elevation;
    elevation.elevationEncoding = "terrarium";
    ASSERT_NE(map->addLayer(LayerKind::Elevation, "flat", flat, elevation), 0u) << (messages.empty() ? "" : messages.back());
    settle(*map, *gl);
    EXPECT_GT(qGreen(westPixel()), 150) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());

    map->removeLayer(top);
    settle(*map, *gl);
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
}

TEST_F(ImageryOnGl, AnImageLayerIsDrapedOverItsBoxOnly)
{
    GeoImage image;
    image.width = 8;
    image.height = 8;
    for (int i = 0; i < 64; ++i)
        image.pixels.insert(image.pixels.end(), {30, 200, 30, 255});
    image.west = -80;
    image.south = -30;
    image.east = -20;
    image.north = 30;
    map->setCamera(downAt(0, 0, 20'000'000), 0);
    const uint64_t id = map->addImageLayer("box", image);
    ASSERT_NE(id, 0u) << (messages.empty() ? "" : messages.back());
    settle(*map, *gl);
    EXPECT_FALSE(map->needsRedraw());
    const QRgb inside = westPixel();
    EXPECT_TRUE(qGreen(inside) > 150 && qRed(inside) < 80) << describe(inside);
    EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
    map->removeLayer(id);
    settle(*map, *gl);
    EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
}

TEST_F(ImageryOnGl, ATemplateServedOnLoopbackIsDrawn)
{
    LoopbackHttpServer server(tileResponse);
    LayerOptions options;
    options.minZoom = 0;
    options.maxZoom = 3;
    map->setCamera(downAt(0, 0, 20'000'000), 0);
    ASSERT_NE(map->addLayer(LayerKind::Imagery, "halves", server.url("/{z}/{x}/{y}.png"), options), 0u)
        << (messages.empty() ? "" : messages.back());
    settle(*map, *gl);
    EXPECT_FALSE(map->needsRedraw());
    EXPECT_EQ(map->pendingLoads(), 0);
    EXPECT_GT(server.requestCount(), 0u);
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());
}

TEST_F(ImageryOnGl, AnAncestorsImageStandsInWhileTheChildLoads)
{
    // Levels up to 3 answer at once (the whole globe asks for up to 3 while
    // its first tiles stand in for their children); deeper tiles only when
    // released.
    constexpr int kShallow = 3;
    std::atomic<bool> release{false};
    LoopbackHttpServer server([&release](const LoopbackHttpServer::Request &request) {
        int z = 0, x = 0, y = 0;
        if (parseTilePath(request.path, z, x, y) && z > kShallow)
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tileResponse(request);
    });
    const auto deepRequests = [&server] {
        size_t deep = 0;
        for (const auto &request : server.requests()) {
            int z = 0, x = 0, y = 0;
            deep += parseTilePath(request.path, z, x, y) && z > kShallow;
        }
        return deep;
    };
    LayerOptions options;
    options.minZoom = 0;
    options.maxZoom = 6;
    map->setCamera(downAt(0, 0, 20'000'000), 0);
    ASSERT_NE(map->addLayer(LayerKind::Imagery, "halves", server.url("/{z}/{x}/{y}.png"), options), 0u);
    settle(*map, *gl);
    ASSERT_EQ(deepRequests(), 0u) << "the whole globe should need shallow tiles only";
    ASSERT_FALSE(map->needsRedraw());
    ASSERT_TRUE(reddish(westPixel())) << describe(westPixel());

    // Close in, the deeper tiles hang: the shallow images stand in for them
    // and the map keeps drawing and counting them.
    map->setCamera(downAt(0, 0, 400'000), 0);
    QElapsedTimer clock;
    clock.start();
    while (deepRequests() == 0 && clock.elapsed() < 20000)
        map->render(gl->framebuffer());
    for (int frame = 0; frame < 20; ++frame)
        map->render(gl->framebuffer());
    EXPECT_GT(deepRequests(), 0u);
    EXPECT_TRUE(map->needsRedraw());
    EXPECT_GT(map->pendingLoads(), 0);
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());

    release = true;
    settle(*map, *gl);
    EXPECT_FALSE(map->needsRedraw());
    EXPECT_EQ(map->pendingLoads(), 0);
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());
}

TEST_F(ImageryOnGl, AFailingServerLeavesTheGlobeDrawnAndTheMapSettled)
{
    struct Case {
        const char *name;
        LoopbackHttpServer::Response response;
    };
    std::vector<Case> cases(3);
    cases[0] = {"server error", {}};
    cases[0].response.status = 500;
    cases[0].response.body = "broken";
    cases[1] = {"not an image", {}};
    cases[1].response.body = "<html>no</html>";
    cases[1].response.headers.push_back({"Content-Type", "image/png"});
    cases[2] = {"hang-up", {}};
    cases[2].response.hangUp = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([response = c.response](const LoopbackHttpServer::Request &) { return response; });
        // At most the four tiles of level 1: fewer failures than pause a
        // host, so every case reaches its server.
        LayerOptions options;
        options.minZoom = 0;
        options.maxZoom = 1;
        map->setCamera(downAt(0, 0, 20'000'000), 0);
        const uint64_t id = map->addLayer(LayerKind::Imagery, "broken", server.url("/{z}/{x}/{y}.png"), options);
        ASSERT_NE(id, 0u);
        settle(*map, *gl, 30000);
        EXPECT_FALSE(map->needsRedraw());
        EXPECT_EQ(map->pendingLoads(), 0);
        EXPECT_GT(server.requestCount(), 0u);
        EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
        EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
        map->removeLayer(id);
        settle(*map, *gl);
    }
}

// An archive that stops at zoom 5, looked at from 5,000 km down to street
// level and back out in 40 views: the raster textures resident after each
// view stay under the bound (the images of tiles not drawn beyond the idle
// bytes are let go; the drawn ones are each no larger than the screen area
// their tile covers), and every picture equals the one the same views give
// with every image kept.
TEST_F(ImageryOnGl, TextureBytesStayBoundedFromTheArchivesDeepestLevelToStreetLevelAndBack)
{
    const auto path = vesk::test::makeTempDir("imagery-z5") / "stripes.pmtiles";
    // Stripes of some 3 degrees over the Alps (68 texels of zoom 5), so
    // that a stripe out of place shows.
    const std::string made = vesk::test::writeTerrariumArchive(path, 40.0, 0.0, 50.0, 15.0, 0, 5, [](double lat, double lon) {
        return -32768.0 + 256.0 * (120.0 + 100.0 * std::sin(lat * 2.0)) + 120.0 * (1.0 + std::cos(lon * 1.7));
    });
    ASSERT_EQ(made, "");
    std::vector<vesk::map::engine::Camera> views;
    for (int k = 0; k < 40; ++k) {
        const int step = k < 20 ? k : 39 - k;
        vesk::map::engine::Camera c =
            downAt(46.0 + 0.002 * k, 7.0 + 0.003 * k, 5'000'000.0 * std::pow(300.0 / 5'000'000.0, step / 19.0));
        views.push_back(c);
    }
    // Little enough that tiles of the views passed let their images go.
    constexpr int64_t kIdle = 64 << 10;
    const int64_t screen = int64_t(kWidth) * kHeight * 4;
    const auto run = [&](int64_t idleBytes, std::vector<QImage> &pictures, int64_t &most) {
        map.reset();
        gl.reset();
        ASSERT_TRUE(startMap(kWidth, kHeight));
        ASSERT_NE(map->addLayer(LayerKind::Imagery, "stripes", path.string(), {}), 0u);
        most = 0;
        for (const vesk::map::engine::Camera &view : views) {
            map->terrainTileset()->getOverlays().setIdleImageBytes(idleBytes);
            map->setCamera(view, 0);
            settle(*map, *gl, 60000);
            ASSERT_FALSE(map->needsRedraw());
            map->drawNextFrameInFull();
            map->render(gl->framebuffer());
            pictures.push_back(gl->image());
            most = std::max(most, map->renderer().gpuBytes());
        }
    };
    std::vector<QImage> bounded, kept;
    int64_t mostBounded = 0, mostKept = 0;
    ASSERT_NO_FATAL_FAILURE(run(kIdle, bounded, mostBounded));
    ASSERT_NO_FATAL_FAILURE(run(-1, kept, mostKept));
    // Textures are counted with their mipmaps (4/3); the drawn tiles' images
    // come to a few screens (tiles reach beyond the screen's edges, and an
    // ancestor's image stands in while a tile's own loads).
    const int64_t bound = (kIdle + 8 * screen) * 4 / 3;
    EXPECT_LE(mostBounded, bound);
    EXPECT_GT(mostKept, mostBounded) << "kept, the images of the views passed add up";
    ASSERT_EQ(bounded.size(), kept.size());
    // On the way in no tile drawn again has let its image go: the pictures
    // are the same to the pixel. On the way out, a tile whose image was let
    // go is made again for the size it has on screen now, where the kept one
    // was made for the size it had when first drawn (sharper or softer by a
    // level): the imagery covers the same pixels, none left to the bare
    // ground.
    for (size_t k = 0; k < 20; ++k)
        EXPECT_EQ(vesk::test::differingPixels(bounded[k], kept[k]), 0) << "view " << k;
    const auto bare = [](const QImage &picture) {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += greyish(picture.pixel(x, y)) ? 1 : 0;
        return count;
    };
    for (size_t k = 20; k < views.size(); ++k)
        EXPECT_LE(bare(bounded[k]), bare(kept[k]) + kWidth * kHeight / 100) << "view " << k;
}

} // namespace
