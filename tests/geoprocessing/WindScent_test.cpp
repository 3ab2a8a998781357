// The scent cone of the field tools and the wind plot's helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/WindScent.h"

using namespace vesk::gis;

// Checks the scent cone from its parts up to its geometry, then the wind plot's helpers. Half
// angle and run length are first pinned by speed; the cone tests then combine them with a wind
// direction, and the summary text and polygon are checked from a cone. The tests share no state
// and can run in any order.
TEST(Scent, WorkedHalfAnglesAndRuns)
{
    struct Case {
        double speed, halfAngle, run;
    };
    // The angles fit 14 + 28 / (1 + 0.4 × speed): at 3 km/h, 14 + 28 / 2.2 = 26.73. The run is not
    // monotonic: it grows up to 30 km/h here, but is 292.5 at both 65 and 200.
    for (const Case &c : {Case{3, 26.73, 222.55}, Case{12, 18.83, 399.25}, Case{30, 16.15, 447.47}, Case{65, 15.04, 292.5},
                          Case{200, 14.34, 292.5}, Case{0, 42, 75}}) {
        EXPECT_NEAR(vesk::geoprocessing::scentHalfAngle(c.speed), c.halfAngle, 0.01) << c.speed;
        EXPECT_NEAR(vesk::geoprocessing::scentRunLength(c.speed), c.run, 0.01) << c.speed;
    }
    // A negative speed gives the still-air angle here, whereas scentCone refuses it with an empty
    // result.
    EXPECT_EQ(vesk::geoprocessing::scentHalfAngle(-5), 42);
}

TEST(Scent, ConesCalmAndDirected)
{
    EXPECT_FALSE(vesk::geoprocessing::scentCone(-1, 0).has_value());
    EXPECT_FALSE(vesk::geoprocessing::scentCone(std::nan(""), 0).has_value());
    EXPECT_FALSE(vesk::geoprocessing::scentCone(INFINITY, 0).has_value());

    const auto still = vesk::geoprocessing::scentCone(0, 90.0);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->calm && still->circle);
    EXPECT_EQ(still->length, 75);
    // Still air keeps the downwind bearing when a direction is given: 90 + 180 = 270.
    EXPECT_EQ(*still->downwind, 270);

    const auto noDirection = vesk::geoprocessing::scentCone(20, std::nullopt);
    ASSERT_TRUE(noDirection);
    EXPECT_TRUE(noDirection->calm);
    EXPECT_EQ(vesk::geoprocessing::scentSummary(*noDirection, 20, std::nullopt),
              "Calm (20 km/h) — scent pools, no reliable direction");
    // A NaN direction counts as no direction, so the cone is calm even at 20 km/h.
    EXPECT_TRUE(vesk::geoprocessing::scentCone(20, std::nan(""))->calm);

    const auto north = vesk::geoprocessing::scentCone(10, 0.0);
    ASSERT_TRUE(north);
    EXPECT_FALSE(north->calm || north->circle);
    EXPECT_EQ(*north->downwind, 180);
    EXPECT_NEAR(north->halfAngle, 19.6, 1e-9);
    EXPECT_NEAR(north->length, 379.17, 0.01);
    // The edges are downwind minus and plus the half angle: 180 − 19.6 = 160.4 and 180 + 19.6 =
    // 199.6.
    EXPECT_NEAR(north->fromBearing, 160.4, 1e-9);
    EXPECT_NEAR(north->toBearing, 199.6, 1e-9);
    EXPECT_EQ(vesk::geoprocessing::scentSummary(*north, 10, 0.0), "From N 10 km/h · scent runs S 379 m · ±20°");
    EXPECT_EQ(vesk::geoprocessing::scentSummary(*vesk::geoprocessing::scentCone(12, 22.5), 12, 22.5),
              "From NNE 12 km/h · scent runs SSW 399 m · ±19°");

    // The opposite bearing must wrap: 350 + 180 = 530, less 360 is 170.
    const auto fromNorthWest = vesk::geoprocessing::scentCone(10, 350.0);
    EXPECT_EQ(*fromNorthWest->downwind, 170);
}

TEST(Scent, ConeGeometryCrossesNorth)
{
    // Filled in by hand, so the geometry is tested apart from the wind formulas.
    vesk::geoprocessing::ScentCone cone;
    cone.downwind = 5;
    cone.halfAngle = 20;
    cone.length = 400;
    cone.fromBearing = vesk::geoprocessing::normaliseDegrees(5 - 20);
    cone.toBearing = vesk::geoprocessing::normaliseDegrees(5 + 20);
    EXPECT_EQ(cone.fromBearing, 345);
    EXPECT_EQ(cone.toBearing, 25);
    const Geometry sector = vesk::geoprocessing::scentConeGeometry(cone, 10, 50);
    ASSERT_EQ(sector.kind, GeometryKind::Polygon);
    const auto &ring = sector.polygons[0][0];
    ASSERT_EQ(ring.size(), 38u); // centre + 37 arc points
    EXPECT_TRUE(ring[0].lon == 10 && ring[0].lat == 50);
    EXPECT_NEAR(ring[1].lon, vesk::gis::measures::destinationPoint(10, 50, 345, 400).lon, 1e-12);
    // The arc ends at 345 + 40 = 385, not 25; interpolating from 345 down to 25 would sweep the
    // long way round through south. The ring ends on the arc, without repeating the centre.
    EXPECT_NEAR(ring.back().lon, vesk::gis::measures::destinationPoint(10, 50, 385, 400).lon, 1e-12);
    for (std::size_t i = 1; i < ring.size(); ++i)
        EXPECT_GT(ring[i].lat, 50.0); // every arc point lies north of the source

    // The circle flag overrides the sector edges still set above, and the ring then has no centre
    // point.
    cone.circle = true;
    const Geometry round = vesk::geoprocessing::scentConeGeometry(cone, 10, 50);
    ASSERT_EQ(round.polygons[0][0].size(), 72u);
    EXPECT_NEAR(vesk::gis::measures::haversineDistance({10, 50}, round.polygons[0][0][17]), 400, 1e-6);
}

TEST(Wind, CompassColoursAndSamplePoints)
{
    // Sectors are 22.5° wide and a boundary belongs to the next one clockwise: 11.25 is already
    // NNE, 348.75 already N.
    const std::pair<double, const char *> compass[] = {{-22.5, "NNW"}, {360, "N"}, {11.25, "NNE"},
                                                       {348.75, "N"},  {180, "S"}, {270, "W"}};
    for (const auto &[bearing, name] : compass)
        EXPECT_EQ(vesk::geoprocessing::compassPoint(bearing), name) << bearing;
    EXPECT_EQ(vesk::geoprocessing::compassPoint(std::nan("")), "N");
    EXPECT_FALSE(vesk::geoprocessing::downwindBearing(INFINITY).has_value());

    // Each threshold belongs to the upper band, so 11.99 and 12 differ; negative and NaN speeds
    // take the lowest colour.
    const std::pair<double, const char *> colours[] = {{12, "#4ade80"},   {11.99, "#38bdf8"}, {-5, "#94a3b8"},
                                                       {2.99, "#94a3b8"}, {3, "#38bdf8"},     {22, "#facc15"},
                                                       {34, "#fb923c"},   {48, "#ef4444"},    {NAN, "#94a3b8"}};
    for (const auto &[speed, colour] : colours)
        EXPECT_EQ(vesk::geoprocessing::windColour(speed), colour) << speed;

    EXPECT_EQ(vesk::geoprocessing::samplePoints({0, 0, 1, 1}, 64).size(), 64u);
    // A limit of 1 still yields four points, so the limit is not strict at the low end.
    EXPECT_EQ(vesk::geoprocessing::samplePoints({0, 0, 1, 1}, 1).size(), 4u);
    const auto wide = vesk::geoprocessing::samplePoints({0, 0, 2, 1}, 64);
    ASSERT_EQ(wide.size(), 55u);            // 11 columns × 5 rows
    EXPECT_NEAR(wide[0].first, 0.1, 1e-12); // latitude first, from the south
    EXPECT_NEAR(wide[0].second, 1.0 / 11, 1e-12);
    // Longitude advances first: cells are 2/11 wide, with centres at 1/11, then 3/11.
    EXPECT_NEAR(wide[1].second, 3.0 / 11, 1e-12);
    EXPECT_TRUE(vesk::geoprocessing::samplePoints({0, 0, 0, 1}, 64).empty());
    EXPECT_TRUE(vesk::geoprocessing::samplePoints({0, 0, 1, 1}, 0).empty());
    // The width to height ratio, 1e600, overflows a double, yet the count must stay within the
    // limit.
    EXPECT_EQ(vesk::geoprocessing::samplePoints({0, 0, 1e300, 1e-300}, 64).size(), 64u);
}
