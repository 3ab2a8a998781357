// Declination against a published implementation of the World Magnetic
// Model (the npm package geomagnetism, a port of NOAA's software, with its
// own copy of the WMM2025 coefficients). One node run for the whole grid.
#include "geo/MagneticModel.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk::geo;
using namespace vesk::geo::test;

namespace {

struct Case {
    double lat;
    double lon;
    double year;
};

} // namespace

TEST(MagneticModelAgainstGeomagnetism, DeclinationOverTheGlobeAndTheModelSpan)
{
    VESK_REQUIRE_TOOL(haveReferencePackages(), "node (nodejs) or the pinned packages of tests/reference/geo");

    std::vector<Case> cases = {{45.5, -122.3, 2025.0}, {0, 0, 2025.0},           {-33.8568, 151.2153, 2027.5},
                               {89.999, 45, 2026},     {-89.999, -100, 2028.25}, {80, 100, 2029.8},
                               {60, -120, 2024.5},     {-45, 30, 2031},          {10, 10, 2035}};
    const double years[] = {2025.0, 2026.37, 2027.9, 2029.5};
    for (double lat = -88; lat <= 88; lat += 8) {
        for (double lon = -180; lon < 180; lon += 15) {
            const double year = years[cases.size() % 4];
            cases.push_back({lat, lon, year});
        }
    }
    std::vector<std::string> lines;
    for (const auto &c : cases)
        lines.push_back(exactText(c.lat) + " " + exactText(c.lon) + " " + exactText(c.year));
    const auto answers = runNodeScript("declination.js", lines);
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const double reference = parseDouble((*answers)[i]);
        const double ours = wmmDeclination(cases[i].year, cases[i].lat, cases[i].lon);
        // The package turns the year into a date and back (millisecond
        // steps), so allow for a few nanodegrees beyond rounding.
        EXPECT_NEAR(ours, reference, 1e-7) << lines[i];
    }
}
