// A tilted view over terrain written from a smooth function (the ridge
// archive: a sine ridge and a plane, every level from the function itself)
// drawn by the engine on a real OpenGL 4.1 core context: its shading varies
// smoothly over the whole ground, with no jump where terrain tiles meet.
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/engine/terrain/RidgeArchive.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using namespace vesk::map;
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
    LayerOptions elevation;
    elevation.elevationEncoding = "terrarium";
    ASSERT_NE(map->addLayer(LayerKind::Elevation, "ridges", path.string(), elevation), 0u)
        << (messages.empty() ? "" : messages.back());
    Camera camera;
    camera.target.lat = 46.45;
    camera.target.lon = 8.0;
    camera.range = 45'000;
    camera.heading = 0;
    camera.pitch = -25;
    map->setCamera(camera, 0);
    settle(*map, *gl, 60000);
    ASSERT_FALSE(map->needsRedraw()) << "the map did not settle";
    const QImage picture = gl->image();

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

} // namespace
