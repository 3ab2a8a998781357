// Heights through the map's height queries across tile edges: of the ridge
// archive written from a function (every level from the function itself),
// against the function, and of a terrarium archive made with GDAL as users
// make one (a DEM of
// ridges 5 km apart, gdal_calc.py, gdal_translate to MBTiles, gdaladdo with
// averaging), read through the map's height queries and its terrain meshes:
// - every level reads the pixel GDAL's own reader says holds a place, on
//   both sides of every tile edge;
// - the archive's levels themselves disagree (GDAL blends the encoded bytes
//   one channel at a time), which no reading can undo;
// - two terrain tiles sharing an edge give it the same heights and shading.

#include "base/WebMercator.h"
#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "tests/map/engine/terrain/GdalRidgeArchive.h"
#include "tests/map/engine/terrain/RidgeArchive.h"
#include "tests/map/engine/terrain/TerrainMeshes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/ResultReading.h"

#include <gtest/gtest.h>

#include <charconv>
#include <iostream>
#include <cmath>
#include <numbers>
#include <sstream>

using namespace vesk::map::engine;
using namespace vesk::test::gdalridges;
using vesk::base::latToTileRow;
using vesk::base::lonToTileColumn;
using vesk::base::tileColumnToLon;
using vesk::base::tileRowToLat;

namespace {

constexpr double kLat = 46.45;
constexpr int kSide = 256;

// Metres per pixel of level z at the test's latitude, a hair coarser so the
// source picks level z for it.
double resolutionOf(int z)
{
    return std::cos(kLat * std::numbers::pi / 180.0) * 40075016.68557849 / (kSide * std::exp2(z)) * 1.01;
}

// A place given in text with nine decimals, and read back, so that GDAL and
// the map are asked about the same place.
double printed(double degrees)
{
    const std::string text = number(degrees, 9);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class TerrainEdgesGdal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!vesk::test::haveProgram("gdal_translate") || !vesk::test::haveProgram("gdal_calc.py") ||
            !vesk::test::haveProgram("gdaladdo"))
            return;
        m_archive = new std::filesystem::path;
        const std::string error = makeArchive(vesk::test::makeTempDir("gdal-ridges"), *m_archive);
        if (!error.empty()) {
            delete m_archive;
            m_archive = nullptr;
            ADD_FAILURE() << error;
        }
    }
    static void TearDownTestSuite()
    {
        delete m_archive;
        m_archive = nullptr;
    }
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
        VESK_REQUIRE_PROGRAM("gdal_calc.py", "gdal-bin");
        VESK_REQUIRE_PROGRAM("gdaladdo", "gdal-bin");
        VESK_REQUIRE_PROGRAM("gdallocationinfo", "gdal-bin");
        ASSERT_NE(m_archive, nullptr);
        LayerOptions options;
        options.elevationEncoding = "terrarium";
        ASSERT_NE(map.addLayer(LayerKind::Elevation, "ridges", m_archive->string(), options), 0u);
    }

    // GDAL's reading of the archive at level z: the terrarium height of the
    // pixel holding each place (GDAL gives its tiles four bands, the last
    // the alpha).
    static std::vector<double> gdalHeights(int z, const std::vector<GeoPoint> &points)
    {
        std::string input;
        for (const GeoPoint &p : points)
            input += number(p.lon, 9) + " " + number(p.lat, 9) + "\n";
        const auto dir = vesk::test::makeTempDir("gdal-ask");
        vesk::test::writeFile(dir / "places.txt", input);
        const std::string command = "gdallocationinfo -valonly -wgs84 -oo ZOOM_LEVEL=" + std::to_string(z) + " " +
                                    vesk::test::shellQuote(m_archive->string()) + " < " +
                                    vesk::test::shellQuote((dir / "places.txt").string());
        std::string out;
        EXPECT_EQ(vesk::test::runCommand(command, &out), 0) << command;
        std::istringstream lines(out);
        std::vector<double> heights;
        for (size_t i = 0; i < points.size(); ++i) {
            int rgb[4] = {};
            for (int &v : rgb)
                lines >> v;
            EXPECT_TRUE(lines) << "answer " << i << " of " << out;
            EXPECT_EQ(rgb[3], 255) << "the place lies in the archive";
            heights.push_back(rgb[0] * 256.0 + rgb[1] + rgb[2] / 256.0 - 32768.0);
        }
        return heights;
    }

    // The places of pixel centres along the parallel kLat at level z: the
    // last pixel of each tile and the first of the next, across every tile
    // edge the level has in the archive's area.
    static std::vector<GeoPoint> pixelCentresAcrossEdges(int z)
    {
        const double row = std::floor(latToTileRow(kLat, z) * kSide) + 0.5;
        const double lat = printed(tileRowToLat(row / kSide, z));
        std::vector<GeoPoint> points;
        const int64_t first = int64_t(std::floor(lonToTileColumn(kWest, z))) + 1;
        const int64_t last = int64_t(std::floor(lonToTileColumn(kEast, z)));
        for (int64_t x = first; x <= last; ++x)
            for (const double pixel : {-1.5, -0.5, 0.5, 1.5})
                points.push_back({lat, printed(tileColumnToLon(double(x) + pixel / kSide, z)), std::nullopt});
        return points;
    }

    static std::filesystem::path *m_archive;
    CesiumMap map{vesk::test::engineServices()};
};
std::filesystem::path *TerrainEdgesGdal::m_archive = nullptr;

} // namespace

// At every level, the map's height at the centre of the pixels either side
// of each tile edge is the height GDAL reads from the pixel holding that
// place: both agree on which pixel a height belongs to (pixel-is-area, the
// tile grid's origin at the north-west corner of the Web Mercator square).
TEST_F(TerrainEdgesGdal, EveryLevelReadsThePixelsGdalReads)
{
    for (int z = kMinZoom; z <= kMaxZoom; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        const std::vector<GeoPoint> points = pixelCentresAcrossEdges(z);
        ASSERT_GE(points.size(), 4u) << "a tile edge";
        const std::vector<double> ours = map.sampleHeights(points, resolutionOf(z));
        const std::vector<double> gdal = gdalHeights(z, points);
        ASSERT_EQ(ours.size(), points.size());
        ASSERT_EQ(gdal.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_NEAR(ours[i], gdal[i], 2e-3) << "lon " << points[i].lon;
    }
}

// The archive's levels do not agree with each other nor with the DEM: GDAL
// reprojects and averages the red, green and blue bytes separately, so
// where the red byte steps (every 256 m of height) a blended pixel lands up
// to 128 m off, and the averaged levels put those pixels in other places.
// The map reads them as they are (the test above); this shows the archive,
// read by GDAL itself, is where the levels part.
TEST_F(TerrainEdgesGdal, TheArchivesOwnLevelsDisagree)
{
    const int z = kMinZoom;
    const std::vector<GeoPoint> points = pixelCentresAcrossEdges(z);
    const std::vector<double> coarse = gdalHeights(z, points);
    const std::vector<double> fine = gdalHeights(kMaxZoom, points);
    double worstLevels = 0.0, worstDem = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        worstLevels = std::max(worstLevels, std::abs(coarse[i] - fine[i]));
        worstDem = std::max(worstDem, std::abs(coarse[i] - heightAt(points[i].lat, points[i].lon)));
    }
    // A level's pixel holds the mean of the DEM over it: on a sine ridge
    // 5 km apart that is at most a few metres from the value at its centre.
    const double pixelMetres = resolutionOf(z);
    const double k = 2 * std::numbers::pi / kRidgeMetres;
    const double honestMean = kAmplitude * k * k * pixelMetres * pixelMetres / 24 + 1.0;
    std::cout << "level " << z << ": up to " << worstDem << " m from the DEM, " << worstLevels << " m from level " << kMaxZoom
              << "; an honest mean is within " << honestMean << " m\n";
    EXPECT_GT(worstDem, 10 * honestMean) << "level " << z << " against the DEM";
    EXPECT_GT(worstLevels, 10 * honestMean) << "level " << z << " against level " << kMaxZoom;
}

// The terrain meshes the loader builds from the archive, at its levels and
// over-zoomed below them: two tiles sharing an edge give it the same heights
// and the same shading, whatever pixels of either tile hold the edge.
TEST_F(TerrainEdgesGdal, TilesSharingAnEdgeGiveItTheSameHeightsAndShading)
{
    using namespace vesk::test::terrain;
    std::string error;
    auto archive = vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(m_archive->string()), error);
    ASSERT_TRUE(archive) << error;
    auto source = vesk::map::engine::ElevationSource::fromArchive(archive, vesk::map::engine::kTerrariumEncoding,
                                                                  vesk::test::engineServices());
    vesk::map::engine::TerrainLoader loader(
        std::make_shared<const vesk::map::engine::ElevationStack>(vesk::map::engine::ElevationStack{{source}}));
    for (int z = kMinZoom; z <= kMaxZoom + 2; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        const int64_t x = int64_t(std::floor(lonToTileColumn(8.0, z)));
        const int64_t y = int64_t(std::floor(latToTileRow(kLat, z)));
        const Mesh centre = load(loader, z, x, y);
        const Mesh east = load(loader, z, x + 1, y);
        const Mesh south = load(loader, z, x, y + 1);
        double heightGap = 0.0, shadeGap = 0.0, relief = 0.0;
        for (size_t i = 0; i < 65; ++i) {
            // The eastern edge (last column) against the eastern tile's first
            // column, and the southern edge (last row) against the southern
            // tile's first row.
            const auto pairs = {std::pair{std::pair{&centre, i * 65 + 64}, std::pair{&east, i * 65}},
                                std::pair{std::pair{&centre, 64 * 65 + i}, std::pair{&south, i}}};
            for (const auto &[a, b] : pairs) {
                const Mesh &other = *b.first;
                const int64_t ox = &other == &east ? x + 1 : x, oy = &other == &south ? y + 1 : y;
                const auto va = vertexAt(*a.first, z, x, y, a.second);
                const auto vb = vertexAt(other, z, ox, oy, b.second);
                EXPECT_NEAR(va.longitude, vb.longitude, 1e-6);
                EXPECT_NEAR(va.latitude, vb.latitude, 1e-6);
                heightGap = std::max(heightGap, std::abs(va.height - vb.height));
                shadeGap = std::max(shadeGap, double(std::abs(a.first->shade[a.second] - other.shade[b.second])));
                relief = std::max(relief, std::abs(va.height - kBase));
            }
        }
        std::cout << "level " << z << ": edges apart by up to " << heightGap << " m, shading by " << shadeGap << "\n";
        EXPECT_GT(relief, 0.5 * kAmplitude) << "the edges cross the ridges";
        // Positions travel as floats about each tile's centre.
        EXPECT_LE(heightGap, 0.05);
        EXPECT_LE(shadeGap, 1e-3);
    }
}

// The ridge archive through the map's sampleHeights, at every level's
// resolution along a parallel crossing the level's tile edges: each height
// lies within the bilinear blend's sag of the function, and within half a
// pixel's change of it in a tile's outer half pixel (there the nearest
// centre is the edge pixel's), so no height is placed more than half a
// pixel off.
TEST(TerrainEdgesThroughTheMap, SampledHeightsFollowTheFunctionAcrossTileEdges)
{
    namespace r = vesk::test::ridges;
    const auto path = vesk::test::makeTempDir("ridges-map") / "ridges.mbtiles";
    const std::string error = r::writeArchive(path);
    ASSERT_TRUE(error.empty()) << error;
    CesiumMap map{vesk::test::engineServices()};
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map.addLayer(LayerKind::Elevation, "ridges", path.string(), options), 0u);
    const double y = r::worldY(kLat);
    for (int z = r::kMinZoom; z <= r::kMaxZoom; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        const double pixel = 1.0 / (std::exp2(z) * kSide);
        const double k = 2 * std::numbers::pi * pixel / r::kPeriod;
        const double sag = r::kAmplitude * k * k / 8 + 0.01;
        const double halfPixelChange = 0.5 * (2 * std::numbers::pi * r::kAmplitude / r::kPeriod + r::kPlanePerWorld) * pixel;
        const auto range = r::rangeAt(z);
        std::vector<GeoPoint> points;
        std::vector<double> inTile;
        for (int64_t x = range.x0; x <= range.x1; ++x)
            for (int s = 0; s < 1024; ++s) {
                points.push_back({kLat, tileColumnToLon(double(x) + s / 1024.0, z), std::nullopt});
                inTile.push_back(s / 1024.0 * kSide);
            }
        const std::vector<double> heights = map.sampleHeights(points, resolutionOf(z));
        ASSERT_EQ(heights.size(), points.size());
        double worstInside = 0.0, worstOuter = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double off = std::abs(heights[i] - r::heightAt(r::worldX(points[i].lon), y));
            double &worst = inTile[i] >= 0.5 && inTile[i] <= kSide - 0.5 ? worstInside : worstOuter;
            worst = std::max(worst, off);
        }
        EXPECT_LE(worstInside, sag);
        EXPECT_LE(worstOuter, halfPixelChange + sag);
    }
}
