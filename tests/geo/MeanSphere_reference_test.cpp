// The great-circle distance, bearing and destination on the earth's mean
// sphere (the aircraft's geometry, the GIS measures) against turf and
// GeodSolve on that sphere.
#include "geo/Geodesy.h"

#include "tests/geo/MeanSphere.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

using namespace vesk::geo::test;
using vesk::geo::test::exactText;
using vesk::geo::test::fixedText;
using vesk::geo::test::parseDouble;
using vesk::geo::test::words;

namespace {

// Holds the script geometry.cjs and the node_modules folder that it needs.
std::filesystem::path turfFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "uas"; }

// Start and end of a line, in degrees.
struct Pair {
    double lat1, lon1, lat2, lon2;
};

// Covers due west and due north, steps of a few metres, a crossing of the 180 degree meridian, and
// two exact antipodes close to the poles.
const std::vector<Pair> kPairs = {
    {0, 0, 0, -1},
    {0, 0, 1, 0},
    {47.3977, 8.5456, 47.4012, 8.5521},
    {-33.85, 151.2, 51.5, -0.12},
    {10, 179.9, 10.5, -179.8},
    {-89.5, 0, 89.5, 180},
    {60, 20, 60.0001, 20.0001},
    {35, -120, 35, -119.5},
};

} // namespace

// One run of the script answers all pairs, a line each: distance, bearing, then the latitude and
// longitude of the destination. The destination is compared as a round trip, going out from the
// first point along our own bearing for the reference distance.
TEST(MeanSphereReference, DistanceBearingDestinationAgainstTurf)
{
    if (!vesk::test::haveProgram("node") ||
        !std::filesystem::exists(turfFolder() / "node_modules" / "@turf" / "distance" / "package.json"))
        VESK_MISSING_TOOL() << "node and the pinned turf packages are needed (scripts/setup installs them)";
    std::vector<std::string> input;
    for (const auto &p : kPairs)
        input.push_back(exactText(p.lat1) + " " + exactText(p.lon1) + " " + exactText(p.lat2) + " " + exactText(p.lon2));
    // Quoted so that a source path with spaces reaches the shell as one argument.
    const auto out =
        vesk::geo::test::runWithInput("node " + vesk::test::shellQuote((turfFolder() / "geometry.cjs").string()), input);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), kPairs.size());
    for (size_t i = 0; i < kPairs.size(); ++i) {
        const auto &p = kPairs[i];
        const auto w = words((*out)[i]);
        ASSERT_EQ(w.size(), 4u);
        const double dist = parseDouble(w[0]);
        EXPECT_NEAR(haversineMetres(p.lat1, p.lon1, p.lat2, p.lon2), dist, 1e-6 + dist * 1e-12) << i;
        // Brings a bearing from -180 to 180 into 0 to 360: -90 becomes 270, and 0 stays 0.
        const double bearing = std::fmod(parseDouble(w[1]) + 360.0, 360.0);
        if (dist > 0)
            EXPECT_NEAR(bearingDegrees(p.lat1, p.lon1, p.lat2, p.lon2), bearing, 1e-7) << i;
        const auto dest = destinationPoint(p.lat1, p.lon1, bearingDegrees(p.lat1, p.lon1, p.lat2, p.lon2), dist);
        EXPECT_NEAR(dest.first, parseDouble(w[2]), 1e-9) << i;
        // Takes the shortest way round. Longitudes of -179.9999 and 180 differ by -359.9999;
        // adding 540, reducing by 360 and subtracting 180 leaves 0.0001.
        double dlon = std::fmod(dest.second - parseDouble(w[3]) + 540.0, 360.0) - 180.0;
        EXPECT_NEAR(dlon, 0, 1e-9) << i;
        // Longitudes lie in a half-open range, so the 180 degree meridian is written -180.
        EXPECT_GE(dest.second, -180.0);
        EXPECT_LT(dest.second, 180.0);
    }
}

// Repeats the comparison with a second program, first from two points to distance and azimuth,
// then from a start, azimuth and distance to the end point.
TEST(MeanSphereReference, DistanceAndAzimuthAgainstGeodSolveOnTheSphere)
{
    if (!vesk::test::haveProgram("GeodSolve"))
        VESK_MISSING_TOOL() << "GeodSolve (geographiclib-tools) is needed";
    std::vector<std::string> input;
    for (const auto &p : kPairs)
        input.push_back(fixedText(p.lat1, 10) + " " + fixedText(p.lon1, 10) + " " + fixedText(p.lat2, 10) + " " +
                        fixedText(p.lon2, 10));
    // The radius must equal that of the mean sphere used by the helpers, and zero flattening makes
    // it a sphere. The first word of an answer is the starting azimuth, the third the distance.
    const auto out = vesk::geo::test::runWithInput("GeodSolve -i -e 6371008.8 0 -p 9", input);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), kPairs.size());
    for (size_t i = 0; i < kPairs.size(); ++i) {
        const auto &p = kPairs[i];
        const auto w = words((*out)[i]);
        ASSERT_EQ(w.size(), 3u);
        const double s12 = parseDouble(w[2]);
        EXPECT_NEAR(haversineMetres(p.lat1, p.lon1, p.lat2, p.lon2), s12, 1e-6 + s12 * 1e-12) << i;
        // The start latitude check leaves out the antipodal pair: every direction is a shortest
        // way there, so two programs may rightly differ.
        if (s12 > 0 && std::abs(p.lat1) < 89)
            EXPECT_NEAR(bearingDegrees(p.lat1, p.lon1, p.lat2, p.lon2), std::fmod(parseDouble(w[0]) + 360.0, 360.0), 1e-7) << i;
    }
    // Direct problem: destinations agree with GeodSolve's.
    std::vector<std::string> direct;
    // Latitude, longitude, azimuth and distance in metres, the order GeodSolve reads. The first
    // start crosses the 180 degree meridian and the last goes nowhere.
    const std::vector<std::array<double, 4>> starts = {
        {0, 179.9, 90, 20000}, {47.4, 8.5, 225, 150000}, {-60, -70, 10, 3000000}, {10, 10, 0, 0}};
    for (const auto &s : starts)
        direct.push_back(fixedText(s[0], 10) + " " + fixedText(s[1], 10) + " " + fixedText(s[2], 10) + " " + fixedText(s[3], 6));
    // Without -i GeodSolve solves the direct problem and prints the latitude, longitude and
    // azimuth at the end point; the azimuth is not compared.
    const auto d = vesk::geo::test::runWithInput("GeodSolve -e 6371008.8 0 -p 9", direct);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const auto w = words((*d)[i]);
        ASSERT_GE(w.size(), 2u);
        const auto got = destinationPoint(starts[i][0], starts[i][1], starts[i][2], starts[i][3]);
        EXPECT_NEAR(got.first, parseDouble(w[0]), 1e-8) << i;
        EXPECT_NEAR(std::fmod(got.second - parseDouble(w[1]) + 540.0, 360.0) - 180.0, 0, 1e-8) << i;
        EXPECT_LT(got.second, 180.0);
    }
    // 20 km along the equator are about 0.18 degrees, so 179.9 becomes 180.08, which is written
    // -179.92.
    EXPECT_NEAR(destinationPoint(0, 179.9, 90, 20000).second, -179.92, 0.001);
    EXPECT_EQ(bearingDegrees(0, 0, 0, -1), 270);
    // Equal points have no direction; the bearing is then defined as zero.
    EXPECT_EQ(bearingDegrees(5, 5, 5, 5), 0);
    EXPECT_EQ(haversineMetres(5, 5, 5, 5), 0);
    EXPECT_NEAR(haversineMetres(0, 0, 1, 0), 111195, 1);
    EXPECT_EQ(vesk::geo::pathMetres({{1, 2}}), 0);
    // A path is the sum of its segments, measured on the same sphere as haversineMetres.
    EXPECT_NEAR(vesk::geo::pathMetres({{0, 0}, {1, 0}, {1, 1}}), haversineMetres(0, 0, 1, 0) + haversineMetres(1, 0, 1, 1), 1e-9);
}
