// Heights across tile edges. The ridge archive (written from a smooth
// function of position, every level from the function itself), and the
// heights read back through the elevation source and the terrain meshes are
// compared with the function, with the neighbouring tile across each edge,
// and with which pixel GDAL's own reader says holds a place.

#include "base/WebMercator.h"
#include "map/engine/archives/TileArchive.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/engine/terrain/HeightTile.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "tests/map/engine/terrain/RidgeArchive.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrainMeshes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/ResultReading.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>

using namespace vesk::map::engine;
using namespace vesk::test::terrain;
using namespace vesk::test::ridges;

namespace {

// How far a height blended between pixel centres may stand from the
// function at level z: the bilinear blend's sag on the sine and the
// encoding's 1/256 m steps.
double blendTolerance(int z)
{
    const double pixel = 1.0 / (double(1 << z) * kSide);
    const double k = 2 * kPi * pixel / kPeriod;
    return kAmplitude * k * k / 8 + 0.01;
}

// Within the outer half pixel of a tile there is no centre beyond to blend
// with: there the height may also be off by the change over half a pixel.
double tolerance(int z)
{
    const double pixel = 1.0 / (double(1 << z) * kSide);
    const double slopePerPixel = 2 * kPi * kAmplitude / kPeriod * pixel + kPlanePerWorld * pixel;
    return 0.5 * slopePerPixel + blendTolerance(z);
}

// Locale-independent decimal text of a degree value.
std::string degreesText(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 9);
    return std::string(buffer, result.ptr);
}

class TerrainEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        m_path = new std::filesystem::path(vesk::test::makeTempDir("edges") / "ridges.mbtiles");
        const std::string error = writeArchive(*m_path);
        ASSERT_TRUE(error.empty()) << error;
    }
    static void TearDownTestSuite() { delete m_path; }

    std::shared_ptr<ElevationSource> source()
    {
        std::string error;
        auto archive = vesk::test::valueOrEmpty(openTileArchive(m_path->string()), error);
        EXPECT_TRUE(archive) << error;
        return archive ? ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices()) : nullptr;
    }

    static std::filesystem::path *m_path;
};
std::filesystem::path *TerrainEdges::m_path = nullptr;

std::shared_ptr<const HeightTile> fetchTile(ElevationSource &source, int z, int64_t x, int64_t y)
{
    auto tile = source.fetch(HeightTileId{z, x, y}).wait();
    EXPECT_TRUE(tile) << z << "/" << x << "/" << y;
    if (tile)
        EXPECT_EQ(tile->id.z, z) << "the archive holds every level of the area";
    return tile;
}

} // namespace

// Along a parallel through the middle of the area, at every level: every
// sampled height lies within half a pixel's change of the function, and at
// each tile edge the tiles on both sides agree on the edge's height.
TEST_F(TerrainEdges, SampledHeightsFollowTheFunctionAcrossTileEdges)
{
    auto src = source();
    ASSERT_TRUE(src);
    const double lat = 46.45;
    const double y = worldY(lat);
    for (int z = kMinZoom; z <= kMaxZoom; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        const double tol = tolerance(z);
        const auto r = rangeAt(z);
        const int64_t row = int64_t(std::floor(vesk::base::latToTileRow(lat, z)));
        const double rowInTile = (vesk::base::latToTileRow(lat, z) - double(row)) * kSide;
        ASSERT_TRUE(rowInTile > 0.5 && rowInTile < kSide - 0.5) << "the parallel runs between pixel centres";
        double worstInside = 0.0, worstAtEdges = 0.0;
        for (int64_t x = r.x0; x <= r.x1; ++x) {
            const auto tile = fetchTile(*src, z, x, row);
            ASSERT_TRUE(tile);
            for (int k = 0; k <= 1024; ++k) {
                const double lon = vesk::base::tileColumnToLon(x + k / 1024.0, z);
                const double error = std::abs(sampleHeightTile(*tile, lat, lon) - heightAt(worldX(lon), y));
                const double pixelInTile = k / 1024.0 * kSide;
                double &worst = pixelInTile >= 0.5 && pixelInTile <= kSide - 0.5 ? worstInside : worstAtEdges;
                worst = std::max(worst, error);
            }
            if (x == r.x0)
                continue;
            // The edge between column x - 1 and x, read from both sides.
            const auto west = fetchTile(*src, z, x - 1, row);
            const double edgeLon = vesk::base::tileColumnToLon(double(x), z);
            const double fromWest = sampleHeightTile(*west, lat, edgeLon);
            const double fromEast = sampleHeightTile(*tile, lat, edgeLon);
            EXPECT_NEAR(fromWest, fromEast, 2 * tol) << "edge at column " << x;
        }
        EXPECT_LE(worstInside, blendTolerance(z));
        EXPECT_LE(worstAtEdges, tol);
    }
}

// GDAL's MBTiles reader as the outside reference for which pixel holds a
// place: at points on both sides of tile edges, at every level, the pixel
// GDAL reports is the pixel whose centre is nearest in our tile.
TEST_F(TerrainEdges, TheSamePixelHoldsAPlaceAsInGdal)
{
    VESK_REQUIRE_PROGRAM("gdallocationinfo", "gdal-bin");
    auto src = source();
    ASSERT_TRUE(src);
    const double lat = 46.4512;
    for (int z = kMinZoom; z <= kMaxZoom; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        const auto r = rangeAt(z);
        const int64_t row = int64_t(std::floor(vesk::base::latToTileRow(lat, z)));
        for (int64_t x = r.x0 + 1; x <= r.x1; ++x) {
            for (const double offset : {-0.6, -0.1, 0.1, 0.6}) {
                // Fractions of a pixel either side of the edge.
                const double column = x + offset / kSide;
                const double lon = vesk::base::tileColumnToLon(column, z);
                std::string out;
                const std::string command = "gdallocationinfo -valonly -wgs84 -oo ZOOM_LEVEL=" + std::to_string(z) + " " +
                                            vesk::test::shellQuote(m_path->string()) + " " + degreesText(lon) + " " +
                                            degreesText(lat);
                ASSERT_EQ(vesk::test::runCommand(command, &out), 0) << command;
                std::istringstream lines(out);
                int rgb[3] = {};
                for (int &v : rgb)
                    lines >> v;
                ASSERT_TRUE(lines) << out;
                const double gdalHeight = rgb[0] * 256.0 + rgb[1] + rgb[2] / 256.0 - 32768.0;

                // Recompute the column GDAL was given from the printed
                // longitude, so both sides look at the same place.
                double printedLon = 0.0;
                const std::string lonText = degreesText(lon);
                std::from_chars(lonText.data(), lonText.data() + lonText.size(), printedLon);
                const double c = vesk::base::lonToTileColumn(printedLon, z);
                const int64_t tx = int64_t(std::floor(c));
                const auto tile = fetchTile(*src, z, tx, row);
                ASSERT_TRUE(tile);
                const int i = std::clamp(int(std::floor((c - double(tx)) * kSide)), 0, kSide - 1);
                const int j = std::clamp(int(std::floor((vesk::base::latToTileRow(lat, z) - double(row)) * kSide)), 0, kSide - 1);
                EXPECT_NEAR(tile->heights[size_t(j) * kSide + size_t(i)], gdalHeight, 1e-3) << "lon " << lon << " column " << c;
            }
        }
    }
}

// The terrain meshes built from the archive, at every level the loader
// uses (the archive's own levels and over-zoomed ones below them): grid
// heights follow the function, and two neighbouring tiles give their shared
// edge the same heights and shading.
TEST_F(TerrainEdges, NeighbouringTerrainTilesMeetAtTheirEdge)
{
    auto src = source();
    ASSERT_TRUE(src);
    TerrainLoader loader(std::make_shared<const ElevationStack>(ElevationStack{{src}}));
    const double lat = 46.45;
    for (int z = kMinZoom; z <= kMaxZoom + 3; ++z) {
        SCOPED_TRACE("level " + std::to_string(z));
        // Heights travel as floats relative to the tile centre: coarse tiles
        // keep them to about a metre.
        const double precision = z < 8 ? 2.0 : 0.05;
        const double tol = tolerance(std::min(z, kMaxZoom)) + precision;
        const int64_t row = int64_t(std::floor(vesk::base::latToTileRow(lat, z)));
        const int64_t x = int64_t(std::floor(vesk::base::lonToTileColumn(8.0, z)));
        const Mesh west = load(loader, z, x, row);
        const Mesh east = load(loader, z, x + 1, row);
        double worst = 0.0;
        for (int i = 0; i < 65; ++i) {
            const auto w = vertexAt(west, z, x, row, size_t(i) * 65 + 64);
            const auto e = vertexAt(east, z, x + 1, row, size_t(i) * 65);
            EXPECT_NEAR(w.longitude, e.longitude, 1e-6);
            // The edge's height is the mean of both tiles' own there, so both
            // give the same.
            EXPECT_NEAR(w.height, e.height, precision) << "row " << i;
            EXPECT_NEAR(west.shade[size_t(i) * 65 + 64], east.shade[size_t(i) * 65], 1e-4) << "row " << i;
            for (const auto &v : {w, e})
                worst = std::max(worst, std::abs(v.height - heightAt(worldX(v.longitude), worldY(v.latitude))));
        }
        EXPECT_LE(worst, tol);
    }
}

// Archives whose levels disagree (a level raised against the others, or
// levels left out so that a coarser one stands in): where a tile meets the
// two tiles of the next level along its edge, their edges part, and the
// skirt of the higher edge reaches below the lower one everywhere, so no
// crack opens between them.
TEST(TerrainEdgesOfDisagreeingLevels, SkirtsCloseTheGapsWhereLevelsMeet)
{
    struct Case {
        const char *name;
        LevelChanges changes;
        double partAtLeast; // metres the edges part somewhere
    };
    const Case cases[] = {
        {"odd levels 220 m higher",
         [](int z) {
             return LevelChange{z % 2 ? 220.0 : 0.0, false};
         },
         200.0},
        {"levels 8 and 10 missing",
         [](int z) {
             return LevelChange{0.0, z == 8 || z == 10};
         },
         0.1},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = vesk::test::makeTempDir("disagree") / ("ridges-" + std::to_string(index++) + ".mbtiles");
        const std::string error = writeArchive(path, c.changes);
        ASSERT_TRUE(error.empty()) << error;
        std::string openError;
        auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), openError);
        ASSERT_TRUE(archive);
        auto src = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
        TerrainLoader loader(std::make_shared<const ElevationStack>(ElevationStack{{src}}));
        double widest = 0.0;
        for (int z = kMinZoom; z <= kMaxZoom; ++z) {
            SCOPED_TRACE("levels " + std::to_string(z) + " and " + std::to_string(z + 1));
            const int64_t x = int64_t(std::floor(vesk::base::lonToTileColumn(8.0, z)));
            const int64_t y = int64_t(std::floor(vesk::base::latToTileRow(46.45, z)));
            const Mesh coarse = load(loader, z, x, y);
            const size_t coarseRows = size_t(coarse.grid[3]);
            // The coarse tile's east edge and the skirt below it (the last
            // column's skirt list runs from the first row down).
            const size_t coarseEastSkirt = coarseRows * 65 + 65 + 65 + coarseRows;
            for (int half = 0; half < 2; ++half) {
                const int64_t fx = 2 * (x + 1), fy = 2 * y + half;
                const Mesh fine = load(loader, z + 1, fx, fy);
                const size_t fineRows = size_t(fine.grid[3]);
                // The fine tile's west skirt runs from its last row up.
                const size_t fineWestSkirt = fineRows * 65 + 65 + 65;
                for (size_t k = 0; k < 65; ++k) {
                    const double along = (double(half) * 64.0 + double(k)) / 2.0; // coarse rows
                    const size_t r0 = size_t(std::floor(along)), r1 = std::min<size_t>(r0 + 1, 64);
                    const double t = along - double(r0);
                    const auto coarseAt = [&](size_t vertex0, size_t vertex1) {
                        return vertexAt(coarse, z, x, y, vertex0).height * (1 - t) +
                               vertexAt(coarse, z, x, y, vertex1).height * t;
                    };
                    const double coarseEdge = coarseAt(r0 * 65 + 64, r1 * 65 + 64);
                    const double coarseSkirt = coarseAt(coarseEastSkirt + r0, coarseEastSkirt + r1);
                    const double fineEdge = vertexAt(fine, z + 1, fx, fy, k * 65).height;
                    const double fineSkirt = vertexAt(fine, z + 1, fx, fy, fineWestSkirt + (64 - k)).height;
                    widest = std::max(widest, std::abs(coarseEdge - fineEdge));
                    if (coarseEdge >= fineEdge)
                        EXPECT_LT(coarseSkirt, fineEdge) << "row " << along;
                    else
                        EXPECT_LT(fineSkirt, coarseEdge) << "row " << along;
                }
            }
        }
        std::cout << c.name << ": edges part by up to " << widest << " m\n";
        EXPECT_GT(widest, c.partAtLeast) << "the levels' edges part";
    }
}
