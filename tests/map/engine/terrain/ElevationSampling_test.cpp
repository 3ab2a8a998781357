/*
 * Checks how heights are looked up in a stack of elevation sources: which tile and zoom a point
 * needs, which source is asked first, and what comes back when none can answer. Sources are listed
 * bottom first, the last one being on top. A sloping plane written to a real archive tests the
 * heights themselves, while fake archives of one constant height show by their value and read
 * counts which source was used. Lookups are asynchronous, so each test waits for the result before
 * it looks at it. An unanswered point is NaN in a list and not known in a single answer.
 */
#include "map/engine/archives/TileArchive.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSampling.h"
#include "base/WebMercator.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/ResultReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk::map::engine;
using namespace vesk::base;
using namespace vesk::test;
using namespace vesk::test::terrain;
using vesk::map::engine::GeoPoint;

namespace {

// The equator's length in metres on the Web Mercator sphere, 2 * pi * 6378137.
constexpr double kEquator = 40075016.68557849;

// Ground size of one pixel: the length of the parallel at this latitude divided by the pixels
// around the world at this zoom. At the equator, zoom 14 with 8-pixel tiles gives 40075016.7 /
// (16384 * 8), about 305.7 m.
double pixelMetres(double lat, int z, int size)
{
    return std::cos(lat * std::numbers::pi / 180.0) * kEquator / (std::exp2(z) * size);
}

// At zoom 0 the column and row are fractions of the whole world square, so the expected height
// does not depend on the zoom that answers.
double expectedPlane(double lat, double lon) { return planeHeight(lonToTileColumn(lon, 0), latToTileRow(lat, 0)); }

// A terrarium archive of the sloping plane: every tile of zooms 0-3 and, over
// the Alps (lon 9 to 11, lat 45 to 47), zooms 4-8; 32 pixels a tile.
std::shared_ptr<TileArchive> planeArchive()
{
    // The file is written once, on the first call; later calls only open it again.
    static const std::filesystem::path path = [] {
        const auto file = makeTempDir("terrain") / "plane.pmtiles";
        EXPECT_EQ(
            writeTerrariumArchive(file, 8, DetailArea{9, 45, 11, 47}, [](int z, int x, int y) { return planeTile(z, x, y, 32); }),
            "");
        return file;
    }();
    std::string error;
    auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    EXPECT_TRUE(archive) << error;
    return archive;
}

// A source of one constant height on every tile of its zooms.
std::pair<std::shared_ptr<ElevationSource>, std::shared_ptr<FakeArchive>> constantSource(double height, int maxZoom,
                                                                                         bool noData = false)
{
    // The archive is returned next to the source so that a test can count the reads made through
    // it. With noData every pixel is fully transparent, so tiles exist but hold no height.
    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = maxZoom;
    const std::string tile = noData ? solidPng(8, {0, 0, 0, 0}) : solidPng(8, terrariumPixel(height));
    // The lambda keeps its own copy of the PNG, because it is still called after this function has
    // returned.
    archive->maker = [tile](int, std::uint32_t, std::uint32_t) { return tile; };
    return {ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices()), archive};
}

} // namespace

TEST(ElevationSamplingHelpers, TileForPointAndZoomForResolution)
{
    // A point on the border between tiles belongs to the one to the east and south.
    EXPECT_EQ(tileForPoint(0.0, 0.0, 1), (HeightTileId{1, 1, 1}));
    EXPECT_EQ(tileForPoint(89.0, -180.0, 3), (HeightTileId{3, 0, 0}));
    // Longitude 180 would be column 8 at zoom 3, one past the last, so it is brought back to 7.
    EXPECT_EQ(tileForPoint(-89.0, 180.0, 3), (HeightTileId{3, 7, 7})) << "clamped to the grid";
    EXPECT_EQ(tileForPoint(46.0, 10.0, 8), (HeightTileId{8, 135, 91}));
    // The values fit 256-pixel tiles with the zoom rounded up: 40075016.7 / (256 * 30) is about
    // 5218, whose base-2 logarithm is 12.35, hence 13. A resolution of 0 has no finite zoom and
    // gives the largest int.
    EXPECT_EQ(zoomForGroundResolution(0.0, 30.0), 13);
    EXPECT_EQ(zoomForGroundResolution(0.0, 1000.0), 8);
    EXPECT_EQ(zoomForGroundResolution(0.0, 0.0), 2147483647);
    EXPECT_EQ(zoomForGroundResolution(0.0, 1e9), -12) << "not clamped to any source";
}

TEST(ElevationSampling, PointsOverASyntheticTerrainArchive)
{
    const auto source = ElevationSource::fromArchive(planeArchive(), kTerrariumEncoding, vesk::test::engineServices());
    const ElevationStack stack{{source}};
    const std::vector<GeoPoint> points = {
        {46.0, 10.0, {}},   {45.5, 9.25, {}}, {46.9, 10.9, {}}, // inside the detailed area
        {-30.0, 140.0, {}},                                     // only zooms 0-3 exist there
        {86.0, 0.0, {}},                                        // beyond the Mercator square
    };
    // A resolution of 0 asks for the finest level the source has.
    const auto heights = sampleElevation(vesk::test::engineServices()->asyncSystem, stack, points, 0.0).wait();
    ASSERT_EQ(heights.size(), points.size());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(heights[i], expectedPlane(points[i].lat, points[i].lon), 0.05) << i;
    // 86 degrees lies past the Mercator limit of about 85.05, so the point has no height, yet it
    // keeps its place in the result.
    EXPECT_TRUE(std::isnan(heights[4]));

    const auto detailed = sampleElevationAt(vesk::test::engineServices()->asyncSystem, stack, {46.0, 10.0, {}}).wait();
    EXPECT_TRUE(detailed.known);
    EXPECT_NEAR(detailed.height, expectedPlane(46.0, 10.0), 0.05);
    // The resolution comes from the tile's real 32 pixels at zoom 8, about 3398 m here, not from a
    // nominal tile size.
    EXPECT_DOUBLE_EQ(detailed.metresPerPixel, pixelMetres(46.0, 8, 32));
    const auto coarse = sampleElevationAt(vesk::test::engineServices()->asyncSystem, stack, {-30.0, 140.0, {}}).wait();
    EXPECT_TRUE(coarse.known);
    EXPECT_DOUBLE_EQ(coarse.metresPerPixel, pixelMetres(-30.0, 3, 32)) << "answered by the nearest ancestor";

    // A coarse resolution asks a coarse level.
    const auto atCoarse = sampleElevation(vesk::test::engineServices()->asyncSystem, stack, {{46.0, 10.0, {}}}, 20000.0).wait();
    // The terrain is a plane in tile coordinates, so a coarser level must give the same height
    // within the tolerance.
    EXPECT_NEAR(atCoarse[0], expectedPlane(46.0, 10.0), 0.05);
}

// The top source ends at zoom 10 and the bottom one at 14. For 30 m, zoom 13 is needed, which only
// the bottom reaches, so it answers 100. For 1000 m, zoom 8 is enough and the top answers 500.
TEST(ElevationSampling, ADeeperSourceBelowIsPreferredUnlessTheTopIsDeepEnough)
{
    auto [bottom, bottomArchive] = constantSource(100, 14);
    auto [top, topArchive] = constantSource(500, 10);
    const ElevationStack stack{{bottom, top}};
    EXPECT_DOUBLE_EQ(sampleElevation(vesk::test::engineServices()->asyncSystem, stack, {{0.0, 0.5, {}}}, 30.0).wait()[0], 100.0)
        << "zoom 13 needed";
    // This has to come before the next lookup, which does read the top archive.
    EXPECT_EQ(topArchive->totalReads.load(), 0);
    EXPECT_DOUBLE_EQ(sampleElevation(vesk::test::engineServices()->asyncSystem, stack, {{0.0, 0.5, {}}}, 1000.0).wait()[0], 500.0)
        << "zoom 8 needed";

    // The single-point call takes no resolution and goes for the finest data, so the deeper bottom
    // source answers at zoom 14.
    const auto answer = sampleElevationAt(vesk::test::engineServices()->asyncSystem, stack, {10.0, 20.0, {}}).wait();
    EXPECT_TRUE(answer.known);
    EXPECT_DOUBLE_EQ(answer.height, 100.0);
    EXPECT_DOUBLE_EQ(answer.metresPerPixel, pixelMetres(10.0, 14, 8));
}

// The shallower top source is passed over at first in favour of the deeper one below. As that one
// has no data, the top is asked after all and answers at its own zoom 10, with a single read.
TEST(ElevationSampling, TheSecondPassAsksSkippedSources)
{
    auto [bottom, bottomArchive] = constantSource(0, 14, true); // no data anywhere
    auto [top, topArchive] = constantSource(500, 10);
    const ElevationStack stack{{bottom, top}};
    const auto answer = sampleElevationAt(vesk::test::engineServices()->asyncSystem, stack, {10.0, 20.0, {}}).wait();
    EXPECT_TRUE(answer.known);
    EXPECT_DOUBLE_EQ(answer.height, 500.0);
    EXPECT_DOUBLE_EQ(answer.metresPerPixel, pixelMetres(10.0, 10, 8));
    EXPECT_EQ(topArchive->totalReads.load(), 1);

    // With no other source to fall back on, the answer stays unknown and its resolution is 0.
    const auto none =
        sampleElevationAt(vesk::test::engineServices()->asyncSystem, ElevationStack{{bottom}}, {10.0, 20.0, {}}).wait();
    EXPECT_FALSE(none.known);
    EXPECT_DOUBLE_EQ(none.metresPerPixel, 0.0);
}

TEST(ElevationSampling, LatitudeLimitBoundsAndEmptyInputs)
{
    auto [source, archive] = constantSource(42, 6);
    const ElevationStack stack{{source}};
    // The limit itself still counts as inside, in both hemispheres; only the point beyond it is
    // NaN.
    const auto heights =
        sampleElevation(vesk::test::engineServices()->asyncSystem, stack,
                        {{86.0, 0.0, {}}, {kMaxMercatorLatitude, 0.0, {}}, {-kMaxMercatorLatitude, 3.0, {}}}, 0.0)
            .wait();
    EXPECT_TRUE(std::isnan(heights[0]));
    EXPECT_DOUBLE_EQ(heights[1], 42.0);
    EXPECT_DOUBLE_EQ(heights[2], 42.0);

    auto boxedArchive = std::make_shared<FakeArchive>();
    // The bounds run south, west, north, east: the point at latitude 41, longitude 11 is inside
    // them, the one at 0, 0 is not.
    boxedArchive->info = {2, 0, 6, {40.0, 10.0, 42.0, 12.0}, "", 0};
    boxedArchive->maker = [](int, std::uint32_t, std::uint32_t) { return solidPng(8, terrariumPixel(7)); };
    const ElevationStack boxed{{ElevationSource::fromArchive(boxedArchive, kTerrariumEncoding, vesk::test::engineServices())}};
    const auto outside =
        sampleElevation(vesk::test::engineServices()->asyncSystem, boxed, {{0.0, 0.0, {}}, {41.0, 11.0, {}}}, 0.0).wait();
    EXPECT_TRUE(std::isnan(outside[0])) << "a source is not asked outside its bounds";
    EXPECT_DOUBLE_EQ(outside[1], 7.0);

    // Without sources there is still one NaN for each point, so results keep matching the points
    // by index. Only an empty list of points gives an empty result.
    const auto empty =
        sampleElevation(vesk::test::engineServices()->asyncSystem, ElevationStack{}, {{1.0, 1.0, {}}, {2.0, 2.0, {}}}, 0.0)
            .wait();
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_TRUE(std::isnan(empty[0]) && std::isnan(empty[1]));
    EXPECT_TRUE(sampleElevation(vesk::test::engineServices()->asyncSystem, stack, {}, 0.0).wait().empty());
}

TEST(ElevationSampling, PointsInOneTileShareOneFetch)
{
    auto [source, archive] = constantSource(300, 12);
    std::vector<GeoPoint> points;
    const double west = tileColumnToLon(1000, 12), east = tileColumnToLon(1001, 12);
    const double north = tileRowToLat(1500, 12), south = tileRowToLat(1501, 12);
    // Spreads the points over 97 rows and 104 columns of one zoom-12 tile; i / 97 is an integer
    // division that reaches 103 at i = 9999. The added 0.5 keeps them off the tile's edges, where
    // a neighbour could be asked for.
    for (int i = 0; i < 10000; ++i)
        points.push_back(
            {south + (north - south) * ((i % 97) + 0.5) / 97.0, west + (east - west) * ((i / 97) + 0.5) / 104.0, {}});
    const auto heights = sampleElevation(vesk::test::engineServices()->asyncSystem, ElevationStack{{source}}, points, 0.0).wait();
    ASSERT_EQ(heights.size(), 10000u);
    for (const double h : heights)
        ASSERT_DOUBLE_EQ(h, 300.0);
    // One read for all 10,000 points, and it is the tile at the source's deepest zoom.
    EXPECT_EQ(archive->totalReads.load(), 1);
    EXPECT_EQ(archive->readsOf(12, 1000, 1500), 1);
}

TEST(ElevationSampling, ResolutionsRecordTheTileThatAnswered)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = 12;
    archive->maker = [](int z, std::uint32_t, std::uint32_t) -> std::optional<std::string> {
        // Zoom 12 is announced as the deepest level but has no tiles, so the parent at zoom 11
        // must answer.
        if (z == 12)
            return std::nullopt;
        return solidPng(16, terrariumPixel(123));
    };
    const ElevationStack stack{{ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices())}};
    const auto answer = sampleElevationAt(vesk::test::engineServices()->asyncSystem, stack, {-20.0, 30.0, {}}).wait();
    EXPECT_TRUE(answer.known);
    EXPECT_DOUBLE_EQ(answer.height, 123.0);
    // The resolution is that of the zoom-11 tile, about 1149 m, not the finer one of the level
    // first asked for.
    EXPECT_DOUBLE_EQ(answer.metresPerPixel, pixelMetres(-20.0, 11, 16));
}
