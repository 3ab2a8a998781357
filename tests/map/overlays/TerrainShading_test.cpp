#include "map/terrain/TerrainShading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

using namespace vesk::map::terrain;

namespace {

using Pixel = std::array<uint8_t, 4>;

std::vector<uint8_t> terrarium(int n, const std::function<double(int row, int column)> &height)
{
    std::vector<uint8_t> rgba(size_t(n) * size_t(n) * 4);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double v = std::round((height(r, c) + 32768.0) * 256.0) / 256.0;
            const int whole = int(std::floor(v));
            uint8_t *p = &rgba[(size_t(r) * size_t(n) + size_t(c)) * 4];
            p[0] = uint8_t(whole / 256);
            p[1] = uint8_t(whole % 256);
            p[2] = uint8_t(std::lround((v - whole) * 256.0));
            p[3] = 255;
        }
    }
    return rgba;
}

Pixel at(const std::vector<uint8_t> &tile, int row, int column)
{
    const size_t i = (size_t(row) * 256 + size_t(column)) * 4;
    return {tile[i], tile[i + 1], tile[i + 2], tile[i + 3]};
}

constexpr Pixel kLit{255, 205, 40, 130}, kShade{40, 80, 190, 150}, kNight{20, 30, 70, 170};

} // namespace

TEST(TerrainShading, SlopeClassesAndAspectSectors)
{
    struct SlopeCase {
        double slope;
        std::optional<Rgba> normal, colourBlind;
    };
    const SlopeCase slopes[] = {
        {26.99, std::nullopt, std::nullopt},
        {27.0, Rgba{255, 255, 0, 110}, Rgba{240, 228, 66, 120}},
        {29.999, Rgba{255, 255, 0, 110}, Rgba{240, 228, 66, 120}},
        {30.0, Rgba{255, 165, 0, 140}, Rgba{230, 159, 0, 150}},
        {45.9, Rgba{255, 40, 40, 160}, Rgba{213, 94, 0, 165}},
        {46.0, Rgba{200, 0, 200, 160}, Rgba{204, 121, 167, 160}},
        {59.9, Rgba{90, 130, 255, 160}, Rgba{0, 114, 178, 160}},
        {60.0, Rgba{150, 150, 150, 170}, Rgba{153, 153, 153, 170}},
        {89.0, Rgba{150, 150, 150, 170}, Rgba{153, 153, 153, 170}},
        {NAN, std::nullopt, std::nullopt},
    };
    for (const SlopeCase &c : slopes) {
        SCOPED_TRACE(c.slope);
        EXPECT_EQ(slopeAngleColour(c.slope, false), c.normal);
        EXPECT_EQ(slopeAngleColour(c.slope, true), c.colourBlind);
    }
    struct AspectCase {
        double aspect, slope;
        std::optional<Rgba> normal;
    };
    const AspectCase aspects[] = {
        {22.5, 10.0, Rgba{40, 180, 200, 150}},  // 0.5 rounds up: NE
        {22.4, 30.0, Rgba{70, 120, 235, 150}},  // N
        {337.5, 30.0, Rgba{70, 120, 235, 150}}, // 7.5 rounds to 8: N
        {337.4, 30.0, Rgba{110, 95, 225, 150}}, // NW
        {180.0, 30.0, Rgba{235, 70, 60, 150}},  // S
        {270.0, 10.0, Rgba{180, 90, 215, 150}}, // W
        {90.0, 9.9, std::nullopt},              // too gentle
    };
    for (const AspectCase &c : aspects) {
        SCOPED_TRACE(c.aspect);
        EXPECT_EQ(aspectColour(c.aspect, c.slope, false), c.normal);
    }
    EXPECT_EQ(aspectColour(180.0, 30.0, true), (Rgba{213, 94, 0, 150}));

    const auto slopeLegend = slopeAngleClasses(true);
    EXPECT_EQ(slopeLegend[0].label, "27\u201329\u00b0");
    EXPECT_EQ(slopeLegend[5].label, "60\u00b0+");
    EXPECT_EQ(slopeLegend[2].r, 213);
    const auto aspectLegend = aspectClasses(false);
    EXPECT_EQ(aspectLegend[7].label, "NW");
    EXPECT_EQ(aspectLegend[1].g, 180);
}

TEST(TerrainShading, TileGeometry)
{
    const auto [lat0, lon0] = cellCentre(0, 0, 0);
    EXPECT_NEAR(lat0, 0.0, 1e-12);
    EXPECT_NEAR(lon0, 0.0, 1e-12);
    const auto [lat, lon] = cellCentre(1, 1, 0);
    EXPECT_NEAR(lat, 66.51326044311186, 1e-9);
    EXPECT_NEAR(lon, 90.0, 1e-12);
    EXPECT_NEAR(tileMetresPerPixel(0, 0.0, 256), 156543.03392, 1e-6);
    EXPECT_NEAR(tileMetresPerPixel(3, 60.0, 512), 156543.03392 * 0.5 / 8 / 2, 1e-6);
    EXPECT_DOUBLE_EQ(tileRowMetresPerPixel(5, 10, 256), tileMetresPerPixel(10, tileRowLatitude(5, 10), 256));
}

TEST(TerrainShading, SunPositionFollowsTheDay)
{
    // 2024-06-21 12:00 UTC at Greenwich: the sun stands high in the south;
    // 00:00 it is below the horizon in the north.
    const double noon = 1718971200000.0;
    const SunPosition high = sunPosition(noon, 51.48, 0.0);
    EXPECT_NEAR(high.altitude, 90 - 51.48 + 23.44, 0.6);
    EXPECT_NEAR(high.azimuth, 180.0, 2.0);
    const SunPosition night = sunPosition(noon - 43200000.0, 51.48, 0.0);
    EXPECT_LT(night.altitude, -10.0);
    EXPECT_TRUE(night.azimuth < 5.0 || night.azimuth > 355.0);
    // Time 0 is 1970-01-01 00:00 UTC: night in Europe, day in the Pacific.
    EXPECT_LT(sunPosition(0, 48.0, 11.0).altitude, 0.0);
    EXPECT_GT(sunPosition(0, -10.0, 178.0).altitude, 30.0);
    for (double t : {0.0, 1e12, 1.7e12, -5e11}) {
        const SunPosition s = sunPosition(t, 30.0, -70.0);
        EXPECT_GE(s.azimuth, 0.0);
        EXPECT_LT(s.azimuth, 360.0);
    }
}

TEST(TerrainShading, SunShadeTiles)
{
    const auto flat = terrarium(64, [](int, int) { return 500.0; });
    // Sun exactly on the horizon: night over the whole tile.
    const std::vector<uint8_t> night = sunShadeTile(flat, 64, 10.0, {0.0, 120.0});
    EXPECT_EQ(at(night, 0, 0), kNight);
    EXPECT_EQ(at(night, 255, 255), kNight);
    // Flat ground with the sun up is lit everywhere.
    const std::vector<uint8_t> day = sunShadeTile(flat, 64, 10.0, {5.0, 200.0});
    for (int r : {0, 100, 255})
        for (int c : {0, 77, 255})
            EXPECT_EQ(at(day, r, c), kLit);

    // Ground falling steeply to the east (45 degrees), sun low in the east:
    // facing it. The same ground with the sun low in the west: tilted away,
    // in shade even though nothing blocks it.
    const auto eastward = terrarium(64, [](int, int c) { return 2000.0 - 10.0 * c; });
    EXPECT_EQ(at(sunShadeTile(eastward, 64, 10.0, {20.0, 90.0}), 128, 128), kLit);
    EXPECT_EQ(at(sunShadeTile(eastward, 64, 10.0, {20.0, 270.0}), 128, 128), kShade);

    // A wall of 2000 m across column 40 of flat ground, sun low in the east:
    // the cells just west of it are in its shadow; cells east of it are lit;
    // a cell whose first step leaves the tile (the last column) is lit.
    const auto wall = terrarium(64, [](int, int c) { return c == 40 ? 2000.0 : 0.0; });
    const std::vector<uint8_t> shadowed = sunShadeTile(wall, 64, 10.0, {10.0, 90.0});
    EXPECT_EQ(at(shadowed, 128, 4 * 30), kShade); // cell 30, 10 cells west of the wall
    EXPECT_EQ(at(shadowed, 128, 4 * 50), kLit);   // east of the wall
    EXPECT_EQ(at(shadowed, 128, 4 * 63), kLit);

    // The march stops once the ray is 3000 m above its start: a cell 60
    // cells from the wall sees the sun over it at 70 degrees when cells are
    // 30 m apart (the ray passes 3000 m after 37 steps), but not at 10 m.
    const auto farWall = terrarium(64, [](int, int c) { return c == 63 ? 8000.0 : 0.0; });
    EXPECT_EQ(at(sunShadeTile(farWall, 64, 30.0, {70.0, 90.0}), 10, 4 * 2), kLit);
    EXPECT_EQ(at(sunShadeTile(farWall, 64, 10.0, {70.0, 90.0}), 10, 4 * 2), kShade);

    // A short buffer for the stated size gives the transparent tile.
    EXPECT_EQ(sunShadeTile(std::span(flat).first(10), 64, 10.0, {5.0, 200.0}), std::vector<uint8_t>(262144, 0));
}

TEST(TerrainShading, SlopeTilesFromTerrarium)
{
    // Zoom 12 row 1500 at 256 pixels: a ramp whose rise per column gives
    // exactly 40 degrees, everywhere including the edges.
    const double m = tileRowMetresPerPixel(1500, 12, 256);
    const double rise = std::tan(40.0 * 3.141592653589793 / 180.0) * m;
    const auto ramp = terrarium(256, [&](int, int c) { return 100.0 + rise * c; });
    const std::vector<uint8_t> slope = shadeSlopeTile(ramp, 256, 12, 1500, false, false);
    ASSERT_EQ(slope.size(), 262144u);
    EXPECT_EQ(at(slope, 128, 128), (Pixel{255, 40, 40, 160}));
    EXPECT_EQ(at(slope, 0, 255), (Pixel{255, 40, 40, 160}));
    // Rising to the east faces west.
    const std::vector<uint8_t> aspect = shadeSlopeTile(ramp, 256, 12, 1500, true, true);
    EXPECT_EQ(at(aspect, 128, 128), (Pixel{204, 121, 167, 150}));
    // A gentle slope leaves the tile transparent.
    const auto gentle = terrarium(256, [&](int r, int) { return 100.0 + 0.1 * m * r; });
    EXPECT_EQ(shadeSlopeTile(gentle, 256, 12, 1500, false, false), std::vector<uint8_t>(262144, 0));
    // A 512 source is sampled down to 256 pixels.
    const auto big = terrarium(512, [&](int, int c) { return 100.0 + rise / 2 * c; });
    EXPECT_EQ(at(shadeSlopeTile(big, 512, 12, 1500, false, false), 10, 10), (Pixel{255, 40, 40, 160}));

    for (auto [n, bytes] : {std::pair{0, size_t(16)}, std::pair{256, size_t(262143)}, std::pair{-3, size_t(64)}}) {
        std::vector<uint8_t> data(bytes);
        try {
            shadeSlopeTile(data, n, 12, 0, false, false);
            ADD_FAILURE() << "no refusal for " << n;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "shadeSlopeTile: source is too small for its stated size");
        }
    }
}
