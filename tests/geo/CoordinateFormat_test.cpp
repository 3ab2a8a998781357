/*
 * Checks the text that the formatters write for decimal degrees, degrees and minutes, degrees,
 * minutes and seconds, UTM and MGRS, and that parseCoordinate reads it back. Fixed pairs of input
 * and text pin the exact spelling and the rounding. Then a grid over the globe and a set of points
 * at zone and band edges go through formatter and parser, and the distance between start and
 * result is held to what the written digits allow. A change to the spelling on one side therefore
 * shows here unless the other side follows.
 */
#include "geo/CoordinateFormat.h"
#include "geo/CoordinateParser.h"
#include "geo/Utm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace vesk::geo;

TEST(CoordinateFormat, WritesEveryNotation)
{
    // The degree sign is written as its UTF-8 bytes, and some literals are split after it because
    // a hex escape swallows every hex digit that follows. MGRS digits are the last five of the
    // rounded UTM metres: 554689 and 5038735 become 54689 38735. Negative zero counts as north and
    // east, while the decimal form keeps the minus of a tiny negative number.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {formatDecimalDegrees(45.5, -122.3), "45.50000\xC2\xB0, -122.30000\xC2\xB0"},
        {formatDecimalDegrees(-0.000001, 0), "-0.00000\xC2\xB0, 0.00000\xC2\xB0"},
        {formatDegreesMinutes(45.5, -122.3), "45\xC2\xB0 30.000' N 122\xC2\xB0 18.000' W"},
        {formatDegreesMinutesSeconds(45.504167, -122.168056), "45\xC2\xB0"
                                                              "30'15.0\" N 122\xC2\xB0"
                                                              "10'5.0\" W"},
        {formatDegreesMinutesSeconds(-33.8568, 151.2153), "33\xC2\xB0"
                                                          "51'24.5\" S 151\xC2\xB0"
                                                          "12'55.1\" E"},
        {formatDegreesMinutes(10.99999999, 0), "11\xC2\xB0 0.000' N 0\xC2\xB0 0.000' E"},
        {formatDegreesMinutes(-0.0, -0.0), "0\xC2\xB0 0.000' N 0\xC2\xB0 0.000' E"},
        {formatDegreesMinutesSeconds(59.99999, 1), "60\xC2\xB0"
                                                   "0'0.0\" N 1\xC2\xB0"
                                                   "0'0.0\" E"},
        {formatDegreesMinutesSeconds(10.9999999, -5.5), "11\xC2\xB0"
                                                        "0'0.0\" N 5\xC2\xB0"
                                                        "30'0.0\" W"},
        {formatUtm(45.5, -122.3), "10T 554689E 5038735N"},
        {formatUtm(-33.8568, 151.2153), "56H 334901E 6252289N"},
        {formatMgrs(45.5, -122.3), "10TER 54689 38735"},
        {formatMgrs(-33.8568, 151.2153), "56HLH 34901 52289"},
        {formatMgrs(60, 5), "32VKM 76980 58157"},
        {formatMgrs(78, 15), "33XWG 00000 58370"},
        {formatMgrs(0, 0), "31NAA 66021 00000"},
        {formatMgrs(-80, 10), "32CNS 19385 18248"}, // GeoConvert: 519384.803 1118247.585
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(CoordinateFormat, OutsideTheUtmBandsMgrsFallsBackToReadableText)
{
    // MGRS has no squares beyond the bands; the band "Z" text the series
    // would give ("32ZND 01948 86333") could not be read back.
    for (const double lat : {89.0, 84.0, -80.0000001, -89.5, 90.0, -90.0}) {
        // 84.0 itself is already outside, whereas -80 is still inside and -80.0000001 is not. The
        // fallback writes five decimals, so reading it back can be off by 0.000005 degrees, within
        // the tolerance below.
        const std::string text = formatMgrs(lat, 10);
        EXPECT_EQ(text, formatDecimalDegrees(lat, 10)) << lat;
        const auto back = parseCoordinate(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_NEAR(back->lat, lat, 1e-5);
    }
    // UTM text keeps band "Z" there, as callers test utmCovers first.
    EXPECT_EQ(formatUtm(89, 10), "32Z 501948E 9886333N");
}

TEST(CoordinateFormat, SmallHelpers)
{
    // The width counts digits and not the sign, so -42 comes out six characters long, and a number
    // wider than asked is kept whole.
    EXPECT_EQ(zeroPad(42, 5), "00042");
    EXPECT_EQ(zeroPad(-42, 5), "-00042");
    EXPECT_EQ(zeroPad(123456, 5), "123456");
    EXPECT_EQ(zeroPad(0, 0), "0");
    // Text with a 0x prefix is read as hexadecimal, and text that is no number gives NaN, which
    // has to be tested with isnan since it equals nothing.
    EXPECT_DOUBLE_EQ(textToNumber("0x10"), 16);
    EXPECT_TRUE(std::isnan(textToNumber("abc")));
}

TEST(CoordinateFormat, EveryNotationReadsBackWhereItIsWritten)
{
    // A grid over the globe, the zone exceptions and the band edges: what
    // the formatters write, the reader reads back to the same place (to
    // the precision written).
    const struct {
        const char *name;
        std::function<std::string(double, double)> format;
        CoordFormat m_format;
        // Follows from the last digit written. Half of 0.00001 degrees is about 0.56 m, or 0.79 m
        // across both axes; half of 0.001 minutes gives 1.3 m and half of 0.1 seconds 2.2 m; whole
        // metres give 0.71 m.
        double toleranceMetres;
    } notations[] = {
        {"decimal", formatDecimalDegrees, CoordFormat::DECIMAL, 1.2},
        {"degrees-minutes", formatDegreesMinutes, CoordFormat::DMS, 2.0},
        {"dms", formatDegreesMinutesSeconds, CoordFormat::DMS, 3.5},
        {"utm", formatUtm, CoordFormat::UTM, 1.0},
        {"mgrs", formatMgrs, CoordFormat::MGRS, 1.0},
    };
    int checked = 0;
    // 50 latitudes by 51 longitudes in five notations make 12750 round trips. The longitudes end
    // at 175.5, clear of the 180 degree line, so the plain difference below needs no wrapping.
    for (double lat = -79.75; lat < 84; lat += 3.3) {
        for (double lon = -179.5; lon < 180; lon += 7.1) {
            for (const auto &n : notations) {
                const std::string text = n.format(lat, lon);
                const auto back = parseCoordinate(text);
                ASSERT_TRUE(back.has_value()) << n.name << ": " << text;
                // A degree of latitude is taken as 111320 m; a degree of longitude shrinks with
                // the cosine of the latitude.
                const double dy = (back->lat - lat) * 111320;
                const double dx = (back->lon - lon) * 111320 * std::cos(lat * 3.141592653589793 / 180);
                EXPECT_LE(std::hypot(dx, dy), n.toleranceMetres) << n.name << ": " << text;
                ++checked;
            }
        }
    }
    // Pairs on either side of zone borders that break the 6 degree rule: 3 degrees east in band V
    // and 9 degrees east in band X. The others lie at or near the ends of the bands and beside the
    // equator, where the northing starts afresh.
    for (const LatLon p : {LatLon{57, 2.9}, LatLon{57, 3}, LatLon{72, 8.99}, LatLon{72, 9}, LatLon{83.99, 41.99}, LatLon{-80, 0},
                           LatLon{0.000001, 0}, LatLon{-0.00002, 3}, LatLon{63.999, 11.999}}) {
        const std::string text = formatMgrs(p.lat, p.lon);
        const auto back = parseCoordinate(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_NEAR(back->lat, p.lat, 2e-5) << text;
        EXPECT_NEAR(back->lon, p.lon, 2e-5) << text;
    }
    EXPECT_GT(checked, 1000);
}
