/*
 * Checks the text made for distances, areas, heights and grouped whole numbers, in one unit system
 * or in both. Each test builds a table in which the formatter runs while the row is initialised,
 * then a loop compares the stored text with the expected one. The inputs sit close to the points
 * where the unit or the rounding changes.
 */
#include "geo/UnitText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::geo;

namespace {
const std::string kKm2 = " km\xC2\xB2";
}

TEST(UnitText, SingleSystemDistanceAndArea)
{
    // The unit is chosen before rounding: 999.6 stays in metres and reads "1000 m", not "1.00 km".
    // In feet the change comes at a tenth of a mile, 160.9344 m, so 160 gives feet and 161 gives
    // miles.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {formatDistance(999.4, true), "999 m"},
        {formatDistance(999.6, true), "1000 m"},
        {formatDistance(1000, true), "1.00 km"},
        {formatDistance(12345, true), "12.35 km"},
        {formatDistance(0, true), "0 m"},
        {formatDistance(0.4, true), "0 m"},
        {formatDistance(100, false), "328 ft"},
        {formatDistance(160, false), "525 ft"},
        {formatDistance(161, false), "0.10 mi"},
        {formatDistance(1609.344, false), "1.00 mi"},
        {formatArea(1000000, true), "1.000" + kKm2},
        {formatArea(1000000, false), "247.1 ac"},
        {formatArea(1234, true), "0.001" + kKm2},
        {formatAreaReadout(1000000), "Area: 247.1 ac  (1.0000" + kKm2 + ")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(UnitText, BothSystemsAndGroupedIntegers)
{
    // Halves round upwards, so -1.5 gives "-1" and -0.5 gives "0" without a minus sign. 1e21 is
    // beyond a 64-bit integer and must still print every digit.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {formatGroupedInteger(1234567.5), "1,234,568"},
        {formatGroupedInteger(-1234.4), "-1,234"},
        {formatGroupedInteger(999), "999"},
        {formatGroupedInteger(1000), "1,000"},
        {formatGroupedInteger(-0.4), "0"},
        {formatGroupedInteger(-0.5), "0"},
        {formatGroupedInteger(-1.5), "-1"},
        {formatGroupedInteger(123456), "123,456"},
        {formatGroupedInteger(1e21), "1,000,000,000,000,000,000,000"},
        {formatHeightBoth(100, true), "100 m / 328 ft"},
        {formatHeightBoth(100, false), "328 ft / 100 m"},
        {formatHeightBoth(-12.3, true), "-12 m / -40 ft"},
        {formatHeightBoth(1500, true), "1,500 m / 4,921 ft"},
        {formatDistanceBoth(1500, true), "1.50 km / 0.93 mi"},
        {formatDistanceBoth(50, false), "164 ft / 50 m"},
        {formatDistanceBoth(999.6, true), "1,000 m / 0.62 mi"},
        {formatDistanceBoth(1000000, true), "1000.00 km / 621.37 mi"},
        {formatDistanceBoth(100, true), "100 m / 328 ft"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(formatGroupedInteger(std::nan("")), "NaN");
}
