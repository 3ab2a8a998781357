// Slope, aspect and sun-facing shading of terrain tiles against gdaldem on
// the same heights. gdaldem's Zevenbergen-Thorne method takes the same
// central differences as the tiles, so interior cells agree to within the
// rounding of the tools' output (0.01 degrees here); cells that close to a
// class or sector boundary are not compared.
#include "map/terrain/TerrainBands.h"
#include "map/terrain/TerrainShading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vesk::map::terrain;
namespace fs = std::filesystem;

namespace {

constexpr int kN = 256;
constexpr int kZoom = 13, kRow = 2900;

// Rolling hills with every slope direction and steep flanks, as terrarium
// pixels and as the heights they decode to.
struct Dem {
    std::vector<uint8_t> rgba;
    std::vector<double> heights;
};

Dem hills()
{
    Dem dem;
    dem.rgba.resize(size_t(kN) * kN * 4);
    dem.heights.resize(size_t(kN) * kN);
    for (int r = 0; r < kN; ++r) {
        for (int c = 0; c < kN; ++c) {
            const double x = c / 255.0, y = r / 255.0;
            const double h =
                1500 + 700 * std::sin(6.1 * x) * std::cos(4.3 * y) + 150 * std::sin(19 * x * y) + 40 * std::cos(31 * x + 11 * y);
            const double v = std::round((h + 32768.0) * 256.0) / 256.0;
            const int whole = int(std::floor(v));
            uint8_t *p = &dem.rgba[(size_t(r) * kN + size_t(c)) * 4];
            p[0] = uint8_t(whole / 256);
            p[1] = uint8_t(whole % 256);
            p[2] = uint8_t(std::lround((v - whole) * 256.0));
            p[3] = 255;
            dem.heights[size_t(r) * kN + size_t(c)] = terrariumHeight(p[0], p[1], p[2]);
        }
    }
    return dem;
}

// Writes the heights as an ASCII grid with square cells of `m` metres and
// runs gdaldem `mode` with `arguments` on it; the output grid's values.
std::vector<double> gdaldem(const Dem &dem, double m, const std::string &mode, const std::string &arguments)
{
    const fs::path folder = fs::temp_directory_path() / ("vesk-gdaldem-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path input = folder / "dem.asc", output = folder / (mode + ".asc");
    {
        std::ofstream out(input);
        out.imbue(std::locale::classic());
        out.precision(17);
        out << "ncols " << kN << "\nnrows " << kN << "\nxllcorner 0\nyllcorner 0\ncellsize " << m << "\n";
        for (int r = 0; r < kN; ++r) {
            for (int c = 0; c < kN; ++c)
                out << dem.heights[size_t(r) * kN + size_t(c)] << (c + 1 < kN ? " " : "\n");
        }
    }
    const std::string command = "gdaldem " + mode + " " + arguments + " -alg ZevenbergenThorne -of AAIGrid -q " + input.string() +
                                " " + output.string() + " > /dev/null 2>&1";
    std::vector<double> values;
    if (std::system(command.c_str()) != 0)
        return values;
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0])))
            continue; // header lines
        std::istringstream row(line);
        row.imbue(std::locale::classic());
        double v;
        while (row >> v)
            values.push_back(v);
    }
    fs::remove_all(folder);
    return values;
}

std::array<uint8_t, 4> pixel(const std::vector<uint8_t> &tile, int r, int c)
{
    const size_t i = (size_t(r) * 256 + size_t(c)) * 4;
    return {tile[i], tile[i + 1], tile[i + 2], tile[i + 3]};
}

std::array<uint8_t, 4> expected(std::optional<Rgba> colour)
{
    return colour ? std::array<uint8_t, 4>{colour->r, colour->g, colour->b, colour->a} : std::array<uint8_t, 4>{0, 0, 0, 0};
}

bool nearAny(double v, std::initializer_list<double> limits, double margin)
{
    for (double limit : limits)
        if (std::abs(v - limit) < margin)
            return true;
    return false;
}

class TerrainTilesReference : public ::testing::Test {
protected:
    void SetUp() override { VESK_REQUIRE_PROGRAM("gdaldem", "gdal-bin"); }
    Dem dem = hills();
    double m = tileRowMetresPerPixel(kRow, kZoom, kN);
};

} // namespace

TEST_F(TerrainTilesReference, SlopeClassesMatchGdaldemSlope)
{
    const std::vector<double> slope = gdaldem(dem, m, "slope", "");
    ASSERT_EQ(slope.size(), size_t(kN) * kN);
    const std::vector<uint8_t> tile = shadeSlopeTile(dem.rgba, kN, kZoom, kRow, false, false);
    const std::vector<uint8_t> tint =
        tintTile(dem.rgba, kN, m, {kSlope, {{0, 20, "#010101"}, {20, 40, "#020202"}, {40, 90, "#030303"}}}, 1);
    int compared = 0, painted = 0;
    for (int r = 1; r < kN - 1; ++r) {
        for (int c = 1; c < kN - 1; ++c) {
            const double s = slope[size_t(r) * kN + size_t(c)];
            if (nearAny(s, {20, 27, 30, 35, 40, 46, 51, 60}, 0.02))
                continue;
            ++compared;
            EXPECT_EQ(pixel(tile, r, c), expected(slopeAngleColour(s, false))) << r << "," << c << " gdaldem " << s;
            const uint8_t band = s < 20 ? 1 : s < 40 ? 2 : 3;
            EXPECT_EQ(pixel(tint, r, c)[0], band) << r << "," << c;
            painted += pixel(tile, r, c)[3] != 0;
        }
    }
    EXPECT_GT(compared, 60000);
    EXPECT_GT(painted, 3000); // the hills have steep flanks in several classes
}

TEST_F(TerrainTilesReference, AspectSectorsMatchGdaldemAspect)
{
    const std::vector<double> slope = gdaldem(dem, m, "slope", "");
    const std::vector<double> aspect = gdaldem(dem, m, "aspect", "");
    ASSERT_EQ(aspect.size(), size_t(kN) * kN);
    const std::vector<uint8_t> tile = shadeSlopeTile(dem.rgba, kN, kZoom, kRow, true, false);
    int compared = 0;
    for (int r = 1; r < kN - 1; ++r) {
        for (int c = 1; c < kN - 1; ++c) {
            const double s = slope[size_t(r) * kN + size_t(c)], a = aspect[size_t(r) * kN + size_t(c)];
            if (s < 0 || a < 0 || std::abs(s - 10) < 0.02 || std::abs(std::remainder(a - 22.5, 45.0)) < 0.05)
                continue;
            ++compared;
            EXPECT_EQ(pixel(tile, r, c), expected(aspectColour(a, s, false))) << r << "," << c << " gdaldem " << a;
        }
    }
    EXPECT_GT(compared, 60000);
}

TEST_F(TerrainTilesReference, SunFacingGroundMatchesGdaldemHillshade)
{
    // A dome has no cast shadows, so lit and shaded follow the cosine
    // between the ground and the sun alone, which hillshade writes as
    // 1 + 254 × cosine (1 where the cosine is 0 or less). The sun stands in
    // the east, so the shadow march follows the rows exactly: marching at
    // other bearings rounds to cells beside the ray, and near the
    // terminator those may rise above it.
    Dem dome;
    dome.rgba.resize(size_t(kN) * kN * 4);
    dome.heights.resize(size_t(kN) * kN);
    for (int r = 0; r < kN; ++r) {
        for (int c = 0; c < kN; ++c) {
            const double dx = (c - 127.5) * m, dy = (r - 127.5) * m;
            const double h = 3000 - (dx * dx + dy * dy) / (2 * 0.6 * kN * m);
            const double v = std::round((h + 32768.0) * 256.0) / 256.0;
            const int whole = int(std::floor(v));
            uint8_t *p = &dome.rgba[(size_t(r) * kN + size_t(c)) * 4];
            p[0] = uint8_t(whole / 256);
            p[1] = uint8_t(whole % 256);
            p[2] = uint8_t(std::lround((v - whole) * 256.0));
            p[3] = 255;
            dome.heights[size_t(r) * kN + size_t(c)] = terrariumHeight(p[0], p[1], p[2]);
        }
    }
    const SunPosition sun{25.0, 90.0};
    const std::vector<double> shade = gdaldem(dome, m, "hillshade", "-az 90 -alt 25");
    ASSERT_EQ(shade.size(), size_t(kN) * kN);
    const std::vector<uint8_t> tile = sunShadeTile(dome.rgba, kN, m, sun);
    int lit = 0, shaded = 0;
    for (int r = 1; r < kN - 1; ++r) {
        for (int c = 1; c < kN - 1; ++c) {
            const double v = shade[size_t(r) * kN + size_t(c)];
            // the dome's own cosine; cells within 0.05 of the terminator
            // are left out
            const double east = -(c - 127.5) / (0.6 * kN), south = -(r - 127.5) / (0.6 * kN);
            const double e = sun.altitude * 3.141592653589793 / 180;
            const double cosine = (south * 0 + -east * 1) * std::cos(e) + std::sin(e);
            if (std::abs(cosine / std::sqrt(east * east + south * south + 1)) < 0.05)
                continue;
            const bool isLit = pixel(tile, r, c) == std::array<uint8_t, 4>{255, 205, 40, 130};
            EXPECT_EQ(isLit, v > 1) << r << "," << c << " hillshade " << v;
            (isLit ? lit : shaded)++;
        }
    }
    EXPECT_GT(lit, 10000);
    EXPECT_GT(shaded, 5000);
}
