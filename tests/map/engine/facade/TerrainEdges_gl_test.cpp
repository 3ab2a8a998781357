// A tilted view over terrain written from a smooth function (the ridge
// archive: a sine ridge and a plane, every level from the function itself)
// drawn by the engine on a real OpenGL 4.1 core context: its shading varies
// smoothly over the whole ground, with no jump where terrain tiles meet.
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "map/tiles/tileset/Tileset.h"
#include "tests/map/engine/terrain/GdalRidgeArchive.h"
#include "tests/map/engine/terrain/RidgeArchive.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <tuple>

namespace {

using namespace vesk::map::engine;
using vesk::test::settle;

constexpr int kWidth = 480;
constexpr int kHeight = 360;

class TerrainEdgesOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override { startMap(kWidth, kHeight); }
};

double luminance(QRgb p) { return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p); }

// The largest one-pixel change of brightness at (x, y) in the direction
// (dx, dy), and the largest such change a few pixels before and after it.
struct Jump {
    double here = 0.0;
    double around = 0.0;
};
Jump jumpAt(const QImage &picture, int x, int y, int dx, int dy)
{
    const auto change = [&](int k) {
        const int x0 = x + k * dx, y0 = y + k * dy;
        return std::abs(luminance(picture.pixel(x0 + dx, y0 + dy)) - luminance(picture.pixel(x0, y0)));
    };
    Jump jump;
    jump.here = change(0);
    for (int k : {-6, -5, -4, -3, 3, 4, 5, 6})
        jump.around = std::max(jump.around, change(k));
    return jump;
}

// Adds `archive` as the map's terrain and draws the view users saw the
// faults in: 45 km from 46.45° N 8.0° E, pitched 25° below the horizon,
// looking north across the ridges. Empty when the map settled on it, else
// what went wrong.
std::string lookAcrossTheRidges(CesiumMap &map, vesk::test::OffscreenGl &gl, const std::vector<std::string> &messages,
                                const std::filesystem::path &archive, QImage &picture)
{
    LayerOptions elevation;
    elevation.elevationEncoding = "terrarium";
    if (map.addLayer(LayerKind::Elevation, "ridges", archive.string(), elevation) == 0)
        return "the terrain was refused: " + (messages.empty() ? std::string() : messages.back());
    Camera camera;
    camera.target.lat = 46.45;
    camera.target.lon = 8.0;
    camera.range = 45'000;
    camera.heading = 0;
    camera.pitch = -25;
    map.setCamera(camera, 0);
    settle(map, gl, 60000);
    if (map.needsRedraw())
        return "the map did not settle";
    picture = gl.image();
    return {};
}

// The view users saw the step in: 45 km from 46.45° N 8.0° E, pitched 25°
// below the horizon, looking north across the ridges. Along every pixel row
// and column of the ground, no change of brightness from one pixel to the
// next stands out from the changes a few pixels around it; the meridians
// and parallels where terrain tiles of the archive's levels meet cross the
// picture, so a step at any of them would stand out.
TEST_F(TerrainEdgesOnGl, ATiltedViewShowsNoStepAcrossTileEdges)
{
    if (!map)
        return;
    using namespace vesk::test::ridges;
    const std::filesystem::path path = vesk::test::makeTempDir("ridges-gl") / "ridges.mbtiles";
    const std::string error = writeArchive(path);
    ASSERT_TRUE(error.empty()) << error;
    QImage picture;
    const std::string shown = lookAcrossTheRidges(*map, *gl, messages, path, picture);
    ASSERT_TRUE(shown.empty()) << shown;

    // Tile edges of the finest level lie on the ground in the picture.
    int edgesOnScreen = 0;
    for (int column = rangeAt(kMaxZoom).x0; column <= rangeAt(kMaxZoom).x1 + 1; ++column) {
        const double lon = vesk::base::tileColumnToLon(double(column), kMaxZoom);
        const auto p = map->toScreen(GeoPoint{46.45, lon, std::nullopt});
        edgesOnScreen += p && p->x > 10 && p->x < kWidth - 10 && p->y > 10 && p->y < kHeight - 10;
    }
    EXPECT_GE(edgesOnScreen, 2);

    // The ground holds the ridges: lighter west-facing and darker east-facing
    // slopes (a few levels apart: the ridges are gentle), changing by a level
    // or so from pixel to pixel. Tiles shifted against each other by a part
    // of a ridge would put light beside dark at their edge.
    double darkest = 255.0, brightest = 0.0;
    int worst = 0;
    double worstHere = 0.0, worstAround = 0.0;
    for (int y = kHeight / 3; y < kHeight - 8; ++y)
        for (int x = 8; x < kWidth - 8; ++x) {
            const double l = luminance(picture.pixel(x, y));
            darkest = std::min(darkest, l);
            brightest = std::max(brightest, l);
            for (const auto &[dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
                const Jump jump = jumpAt(picture, x, y, dx, dy);
                if (jump.here > jump.around + 2.0) {
                    ++worst;
                    if (jump.here - jump.around > worstHere - worstAround) {
                        worstHere = jump.here;
                        worstAround = jump.around;
                    }
                }
            }
        }
    EXPECT_GE(brightest - darkest, 5.0) << "the ridges are shaded";
    EXPECT_EQ(worst, 0) << "pixels with a step; the largest: " << worstHere << " beside " << worstAround;
}

// The terrain tiles the settled view draws, as (level, x, y): the same
// selection the last frame made, since nothing changed since.
std::set<std::tuple<int, int64_t, int64_t>> drawnTiles(CesiumMap &map)
{
    const vesk::map::engine::FrameView view = map.frameView();
    const auto state =
        vesk::map::tiles::ViewState::create(view.eye, view.forward, view.up, glm::dvec2(double(view.width), double(view.height)),
                                            2.0 * std::atan(view.tanX), 2.0 * std::atan(view.tanY));
    std::set<std::tuple<int, int64_t, int64_t>> drawn;
    for (const vesk::map::tiles::Tile *tile : map.terrainTileset()->updateView({state}, 0.0f).tilesToRenderThisFrame)
        if (const auto *id = vesk::map::tiles::quadtreeIdOf(tile->getTileID()))
            drawn.insert({int(id->level), int64_t(id->x), int64_t(id->y)});
    return drawn;
}

bool background(QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; }

// The view users saw the step in, over an archive made with GDAL from a DEM of ridges 5 km
// apart: its levels were averaged by gdaladdo and disagree (by up to 200 m,
// see the reference test), and the levels below 9 are missing. It is drawn
// without cracks: in every pixel column the background shows only above
// the ground, never through it. Where two tiles of one level meet, the
// drawn ground's height (the map's groundHeight) is the same on both sides
// and the shading runs on across their edge: no one-pixel change of
// brightness there stands out from the changes a few pixels either side.
TEST_F(TerrainEdgesOnGl, AnArchiveMadeWithGdalIsDrawnWithoutCracksOrCreases)
{
    if (!map)
        return;
    VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdal_calc.py", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdaladdo", "gdal-bin");
    std::filesystem::path path;
    const std::string error = vesk::test::gdalridges::makeArchive(vesk::test::makeTempDir("gdal-ridges-gl"), path);
    ASSERT_TRUE(error.empty()) << error;
    QImage picture;
    const std::string shown = lookAcrossTheRidges(*map, *gl, messages, path, picture);
    ASSERT_TRUE(shown.empty()) << shown;

    // No cracks: below the first ground pixel of a column, no background.
    int cracks = 0, groundPixels = 0;
    for (int x = 0; x < kWidth; ++x) {
        bool ground = false;
        for (int y = 0; y < kHeight; ++y) {
            const bool empty = background(picture.pixel(x, y));
            groundPixels += !empty;
            if (!empty)
                ground = true;
            else if (ground)
                ++cracks;
        }
    }
    EXPECT_GT(groundPixels, kWidth * kHeight / 2) << "the ground fills most of the picture";
    EXPECT_EQ(cracks, 0) << "background pixels below the ground";

    // Edges between two drawn tiles of one level, inside the archive.
    const auto drawn = drawnTiles(*map);
    int checked = 0, creases = 0, heightsCompared = 0;
    double worstHere = 0.0, worstAround = 0.0, worstHeightGap = 0.0;
    for (const auto &[level, x, y] : drawn) {
        for (const auto &[dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
            if (!drawn.count({level, x + dx, y + dy}))
                continue;
            for (int k = 1; k < 64; ++k) {
                // Points along the shared edge.
                const double column = dx ? double(x + 1) : double(x) + k / 64.0;
                const double row = dy ? double(y + 1) : double(y) + k / 64.0;
                const double lat = vesk::base::tileRowToLat(row, level);
                const double lon = vesk::base::tileColumnToLon(column, level);
                using namespace vesk::test::gdalridges;
                if (lat < kSouth + 0.02 || lat > kNorth - 0.02 || lon < kWest + 0.02 || lon > kEast - 0.02)
                    continue;
                // The drawn ground's height just either side of the edge: the
                // two tiles give it the same.
                constexpr double kStep = 1e-7;
                const auto before = map->groundHeight(lat - (dy ? kStep : 0.0), lon - (dx ? kStep : 0.0));
                const auto after = map->groundHeight(lat + (dy ? kStep : 0.0), lon + (dx ? kStep : 0.0));
                if (before && after) {
                    ++heightsCompared;
                    worstHeightGap = std::max(worstHeightGap, std::abs(*before - *after));
                }
                const auto p = map->toScreen(GeoPoint{lat, lon, std::nullopt});
                if (!p || p->x < 10 || p->x > kWidth - 11 || p->y < 10 || p->y > kHeight - 11)
                    continue;
                // Across a meridian edge along pixel rows, across a parallel
                // along pixel columns.
                const int px = int(std::floor(p->x)), py = int(std::floor(p->y));
                if (background(picture.pixel(px, py)))
                    continue;
                for (const int offset : {-1, 0}) {
                    const Jump jump = dx ? jumpAt(picture, px + offset, py, 1, 0) : jumpAt(picture, px, py + offset, 0, 1);
                    ++checked;
                    if (jump.here > jump.around + 2.0) {
                        ++creases;
                        if (jump.here - jump.around > worstHere - worstAround) {
                            worstHere = jump.here;
                            worstAround = jump.around;
                        }
                    }
                }
            }
        }
    }
    std::cout << checked << " edge pixels checked, " << creases << " creases, of " << drawn.size() << " drawn tiles\n";
    EXPECT_GE(heightsCompared, 40);
    EXPECT_LE(worstHeightGap, 0.1) << "the drawn ground's height either side of an edge";
    EXPECT_GE(checked, 40) << "same-level tile edges on screen, of " << drawn.size() << " drawn tiles";
    EXPECT_EQ(creases, 0) << "of " << checked << " edge pixels; the largest: " << worstHere << " beside " << worstAround;
}

// The window's globe draws with four samples a pixel: a fragment on a
// tile's edge is then shaded also where the pixel's centre lies outside the
// triangle, and what it reads from the imagery there must still be the
// imagery, not the bare ground's colour.
class TerrainEdgesMultisampled : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        services = vesk::test::engineServicesWithOverlays();
        samples = 4;
        startMap(kWidth, kHeight);
    }
};

// The view users saw white dotted lines in (a GDAL archive whose neighbouring
// tiles are drawn at different levels, under imagery of one colour): below
// the first ground pixel of every column, every pixel shows the imagery's
// colour, shaded: none the clear colour, none the bare ground's, none a
// blend of either with it.
TEST_F(TerrainEdgesMultisampled, ATiltedViewShowsTheImageryEverywhereBelowTheHorizon)
{
    if (!map)
        return;
    VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdal_calc.py", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdaladdo", "gdal-bin");
    const std::filesystem::path dir = vesk::test::makeTempDir("gdal-ridges-msaa");
    std::filesystem::path relief;
    const std::string error = vesk::test::gdalridges::makeArchive(dir, relief);
    ASSERT_TRUE(error.empty()) << error;
    const std::filesystem::path imagery = dir / "green.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(imagery, 2, qRgb(30, 200, 30)), "");
    ASSERT_NE(map->addLayer(LayerKind::Imagery, "green", imagery.string(), {}), 0u) << (messages.empty() ? "" : messages.back());
    QImage picture;
    const std::string shown = lookAcrossTheRidges(*map, *gl, messages, relief, picture);
    ASSERT_TRUE(shown.empty()) << shown;

    // Levels meet on screen: the view draws tiles of more than one level.
    std::set<int> levels;
    for (const auto &[level, x, y] : drawnTiles(*map))
        levels.insert(level);
    EXPECT_GE(levels.size(), 2u);

    // The imagery, however shaded, keeps red and blue at 15 % of green; the
    // clear colour and the bare ground do not, nor a pixel that mixes a
    // sample of either into the imagery.
    const auto imageryColoured = [](QRgb p) {
        return qGreen(p) > 40 && qRed(p) * 100 <= qGreen(p) * 25 && qBlue(p) * 100 <= qGreen(p) * 25;
    };
    int ground = 0, wrong = 0, firstX = -1, firstY = -1;
    QRgb firstWrong = 0;
    for (int x = 0; x < kWidth; ++x) {
        bool below = false;
        for (int y = 0; y < kHeight; ++y) {
            const QRgb p = picture.pixel(x, y);
            if (!below && imageryColoured(p))
                below = true;
            if (!below)
                continue;
            ++ground;
            if (!imageryColoured(p) && wrong++ == 0) {
                firstX = x;
                firstY = y;
                firstWrong = p;
            }
        }
    }
    EXPECT_GT(ground, kWidth * kHeight / 2) << "the ground fills most of the picture";
    EXPECT_EQ(wrong, 0) << "pixels below the horizon that are not the imagery; the first at " << firstX << ", " << firstY << ": "
                        << qRed(firstWrong) << ", " << qGreen(firstWrong) << ", " << qBlue(firstWrong);
}

} // namespace
