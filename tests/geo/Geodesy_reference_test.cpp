// Great-circle distances and initial bearings against GeographicLib's
// GeodSolve on a sphere of the same radius (a geodesic on a sphere is the
// great circle), one run per table of point pairs.
#include "geo/Geodesy.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vesk::geo;
using namespace vesk::geo::test;

TEST(GeodesyAgainstGeodSolve, DistancesAndBearingsOnTheSphere)
{
    VESK_REQUIRE_PROGRAM("GeodSolve", "geographiclib-tools");

    // The fixed pairs include a line over the pole, two across the 180 degree meridian and one of
    // well under a metre.
    std::vector<std::pair<LatLon, LatLon>> pairs = {
        {{0, 0}, {0, 1}},
        {{0, 0}, {1, 0}},
        {{0, 0}, {-1, 0}},
        {{45.5, -122.3}, {-33.8568, 151.2153}},
        {{89, 0}, {89, 180}},
        {{-60, 170}, {-61, -170}},
        {{10, 10}, {10.000001, 10.000001}},
        {{0, 179.5}, {0, -179.5}},
    };
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> lat(-89.9, 89.9);
    std::uniform_real_distribution<double> lon(-180, 180);
    // A third of the random pairs lie within 0.05 degrees of each other, because points drawn over
    // the whole globe would hardly ever test short distances.
    std::uniform_real_distribution<double> nearby(-0.05, 0.05);
    while (pairs.size() < 5000) {
        const LatLon a{lat(rng), lon(rng)};
        if (pairs.size() % 3 == 0)
            pairs.push_back({a, {std::clamp(a.lat + nearby(rng), -90.0, 90.0), a.lon + nearby(rng)}});
        else
            pairs.push_back({a, {lat(rng), lon(rng)}});
    }

    std::vector<std::string> lines;
    for (const auto &[a, b] : pairs)
        lines.push_back(fixedText(a.lat, 12) + " " + fixedText(a.lon, 12) + " " + fixedText(b.lat, 12) + " " +
                        fixedText(b.lon, 12));
    // -i asks for the inverse problem, and -e sets the radius with zero flattening. Each answer
    // holds the azimuth at the first point, the azimuth at the second, and the distance.
    const auto answers = runWithInput("GeodSolve -i -e 6371000 0 -p 9", lines);
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), pairs.size());

    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto w = words((*answers)[i]);
        ASSERT_EQ(w.size(), 3u) << (*answers)[i];
        const double referenceAzimuth = parseDouble(w[0]);
        const double referenceDistance = parseDouble(w[2]);
        const auto &[a, b] = pairs[i];
        const double distance = greatCircleMetres(a, b);
        EXPECT_NEAR(distance, referenceDistance, 1e-6 + referenceDistance * 1e-12) << lines[i];
        // Half the circumference is about 20,015 km, so this leaves out the last 115 km or so.
        if (referenceDistance > 1e6 * 19.9)
            continue; // near-antipodal: the bearing is not well defined
        // GeodSolve reports west as negative: -90 becomes 270.
        double difference = std::fabs(initialBearing(a, b) - std::fmod(referenceAzimuth + 360, 360));
        // Bearings of 359.9999 and 0 are 0.0001 apart, not 359.9999.
        difference = std::min(difference, 360 - difference);
        // Rounding in the coordinates turns a short line more, so the limit widens from about 1e-7
        // degrees on long lines to 0.001 at one metre.
        EXPECT_LT(difference, 1e-7 * (1 + 1e4 / std::max(referenceDistance, 1.0))) << lines[i];
    }
}
