/*
 * Checks the UTM helpers: band letters, zone numbers, longitude wrapping, metre rounding, and the
 * projection in both directions. Fixed examples pin the edges, and a sweep through zone 10 sends
 * positions forward and back to show that the two series agree.
 */
#include "geo/Geodesy.h"
#include "geo/Utm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::geo;

TEST(Utm, BandsAndCoverage)
{
    // Coverage includes -80 and excludes 84. Outside it the band letter is 'Z', while X runs on
    // from 72 up to 84.
    const struct {
        double lat;
        char band;
        bool covered;
    } cases[] = {
        {-80, 'C', true},    {-80.000001, 'Z', false}, {-80.1, 'Z', false},  {83.9, 'X', true}, {84, 'Z', false}, {72, 'X', true},
        {71.999, 'W', true}, {0, 'N', true},           {-0.0001, 'M', true}, {-90, 'Z', false}, {90, 'Z', false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utmBandLetter(c.lat), c.band) << c.lat;
        EXPECT_EQ(utmCovers(c.lat), c.covered) << c.lat;
    }
    EXPECT_EQ(utmBandLetter(std::nan("")), 'Z');
    EXPECT_FALSE(utmCovers(std::nan("")));
}

TEST(Utm, ZonesWithTheirExceptions)
{
    // At latitude 57, longitude 3 belongs to zone 32 instead of 31, and from latitude 72 longitude
    // 9 belongs to 33 instead of 32. Longitudes are wrapped first: -186 becomes 174, in zone 60.
    const struct {
        double lat;
        double lon;
        int zone;
    } cases[] = {
        {0, -180, 1},   {0, 180, 1},    {0, 179.9, 60}, {57, 2.9, 31},   {57, 3, 32},  {63.99, 11.99, 32},
        {64, 3, 31},    {72, 8.99, 31}, {72, 9, 33},    {72, 20.99, 33}, {72, 21, 35}, {83.9, 41.9, 37},
        {83.9, 42, 38}, {71.9, 9, 32},  {0, 540, 1},    {0, -186, 60},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utmZone(c.lat, c.lon), c.zone) << c.lat << ", " << c.lon;
}

TEST(Utm, WrapAndRound)
{
    EXPECT_DOUBLE_EQ(wrapLongitude(180), -180);
    EXPECT_DOUBLE_EQ(wrapLongitude(-180), -180);
    EXPECT_DOUBLE_EQ(wrapLongitude(190), -170);
    EXPECT_DOUBLE_EQ(wrapLongitude(-190), 170);
    EXPECT_DOUBLE_EQ(wrapLongitude(720.5), 0.5);
    // Halves go up, towards positive infinity. NaN becomes 0, and a value too large for the type
    // stops at its maximum.
    EXPECT_EQ(roundToMetre(500000.5), 500001);
    EXPECT_EQ(roundToMetre(-0.5), 0);
    EXPECT_EQ(roundToMetre(-0.6), -1);
    EXPECT_EQ(roundToMetre(std::nan("")), 0);
    EXPECT_EQ(roundToMetre(1e300), std::numeric_limits<int64_t>::max());
}

TEST(Utm, InverseSeriesExamplesAndRoundTrip)
{
    // Easting 500000 is the central meridian, zone * 6 - 183: -123 for zone 10 and 15 for zone 33.
    // Southern northings count up to 10,000,000 at the equator, so 4983000 lies 5,017,000 m south
    // of it.
    const LatLon north = utmToLatLon(10, true, 500000, 4983000);
    EXPECT_NEAR(north.lat, 45.000446, 5e-7);
    EXPECT_NEAR(north.lon, -123, 1e-9);
    const LatLon south = utmToLatLon(33, false, 500000, 4983000);
    EXPECT_NEAR(south.lat, -45.306504, 5e-7);
    EXPECT_NEAR(south.lon, 15, 1e-9);

    for (double lat = -79.5; lat < 84; lat += 2.7) {
        // Offsets stay inside the zone's half width of 3 degrees.
        for (double offset = -2.9; offset <= 2.9; offset += 0.58) {
            const double lon = -123 + offset; // zone 10
            const UtmMetres m = latLonToUtm(lat, lon, 10);
            const LatLon back = utmToLatLon(10, lat >= 0, m.easting, m.northing);
            EXPECT_LT(greatCircleMetres(lat, lon, back.lat, back.lon), 0.001) << lat << ", " << lon;
        }
    }
}

TEST(Utm, ToUtmRoundsInItsOwnZone)
{
    const UtmPosition p = toUtm(45.5, -122.3);
    EXPECT_EQ(p.zone, 10);
    EXPECT_EQ(p.band, 'T');
    EXPECT_EQ(p.easting, 554689);
    EXPECT_EQ(p.northing, 5038735);
    const UtmPosition wrapped = toUtm(45.5, -122.3 + 360);
    EXPECT_EQ(wrapped.zone, 10);
    EXPECT_EQ(wrapped.easting, 554689);
    // Beyond the covered latitudes the zone is still worked out from the longitude; only the band
    // tells the caller that the position is outside.
    const UtmPosition polar = toUtm(89, 10);
    EXPECT_EQ(polar.band, 'Z');
    EXPECT_EQ(polar.zone, 32);
}
