/*
 * Checks the globe geometry against values that can be worked out by hand: ellipsoid conversions,
 * map projections, longitude and latitude rectangles, and quadtree tile addressing. Many checks go
 * forward and back, so an error in either direction shows up as a mismatch. Angles are in radians
 * unless a fromDegrees factory is used, and results are divided by kDeg where degrees are easier
 * to read. The tests share no state and can run in any order.
 */
#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/geo/Projections.h"
#include "map/tiles/geo/QuadtreeTilingScheme.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <unordered_set>

using namespace vesk::map::tiles;

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
} // namespace

TEST(Ellipsoid, Wgs84KnownPoints)
{
    const Ellipsoid &e = Ellipsoid::WGS84;
    EXPECT_DOUBLE_EQ(e.getRadii().x, 6378137.0);
    EXPECT_DOUBLE_EQ(e.getRadii().z, 6356752.314245179);
    struct Case {
        Cartographic c;
        glm::dvec3 expected;
    };
    // Each point lies on an axis, so height simply adds to the radius there: 100 m above the south
    // pole gives z = -(6356752.314245179 + 100), and 1000 m below the equator at longitude pi
    // gives x = -(6378137 - 1000).
    const std::vector<Case> cases = {
        {Cartographic(0, 0, 0), {6378137.0, 0, 0}},
        {Cartographic(kPi / 2, 0, 0), {0, 6378137.0, 0}},
        {Cartographic(0, kPi / 2, 0), {0, 0, 6356752.314245179}},
        {Cartographic(0, -kPi / 2, 100), {0, 0, -6356852.314245179}},
        {Cartographic(kPi, 0, -1000), {-6377137.0, 0, 0}},
    };
    for (const auto &c : cases) {
        const glm::dvec3 p = e.cartographicToCartesian(c.c);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6);
        EXPECT_NEAR(p.y, c.expected.y, 1e-6);
        EXPECT_NEAR(p.z, c.expected.z, 1e-6);
    }
}

TEST(Ellipsoid, RoundTripsAndTheCentre)
{
    const Ellipsoid &e = Ellipsoid::WGS84;
    for (double lat : {-89.9, -45.0, -1.0, 0.0, 30.0, 60.5, 89.99})
        for (double lon : {-179.9, -90.0, 0.0, 13.4, 120.0, 180.0})
            for (double h : {-400.0, 0.0, 8848.0, 400000.0}) {
                const Cartographic in = Cartographic::fromDegrees(lon, lat, h);
                const auto out = e.cartesianToCartographic(e.cartographicToCartesian(in));
                ASSERT_TRUE(out);
                EXPECT_NEAR(out->latitude, in.latitude, 1e-11);
                // At 180 degrees the same meridian can come back as plus or minus pi, so longitude
                // is compared only away from it.
                if (std::abs(lon) < 180.0)
                    EXPECT_NEAR(out->longitude, in.longitude, 1e-11);
                EXPECT_NEAR(out->height, in.height, 1e-4);
            }
    // The centre has no single direction to the surface, so the conversion must return an empty
    // result.
    EXPECT_FALSE(e.cartesianToCartographic(glm::dvec3(0, 0, 0)));
    // Geodetic latitude is the angle of the surface normal itself, so 45 degrees gives equal x and
    // z despite the flattening.
    const glm::dvec3 n = e.geodeticSurfaceNormal(Cartographic(0, kPi / 4, 0));
    EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(n.z, std::sqrt(0.5), 1e-12);
}

TEST(Projections, WebMercatorAndGeographic)
{
    const WebMercatorProjection mercator;
    EXPECT_NEAR(WebMercatorProjection::MAXIMUM_LATITUDE / kDeg, 85.05112877980659, 1e-12);
    // Half the equator is pi × 6378137 = 20037508.34 m. At the limiting latitude y reaches the
    // same value, which makes the projected world a square.
    const glm::dvec3 corner = mercator.project(Cartographic(kPi, WebMercatorProjection::MAXIMUM_LATITUDE));
    EXPECT_NEAR(corner.x, 20037508.342789244, 1e-6);
    EXPECT_NEAR(corner.y, 20037508.342789244, 1e-6);
    // Beyond the limit latitudes are clamped.
    EXPECT_NEAR(mercator.project(Cartographic(0, kPi / 2)).y, 20037508.342789244, 1e-6);
    const Cartographic back = mercator.unproject(glm::dvec2(1000000.0, -2000000.0));
    const glm::dvec3 again = mercator.project(back);
    EXPECT_NEAR(again.x, 1000000.0, 1e-6);
    EXPECT_NEAR(again.y, -2000000.0, 1e-6);
    const Rectangle square = mercator.project(WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
    EXPECT_NEAR(square.computeWidth(), 40075016.68557849, 1e-6);
    EXPECT_NEAR(square.computeHeight(), 40075016.68557849, 1e-6);

    const GeographicProjection geographic;
    // This projection multiplies each angle in radians by the equatorial radius and passes the
    // height through unchanged.
    const glm::dvec3 g = geographic.project(Cartographic(kPi / 2, kPi / 4, 5));
    EXPECT_NEAR(g.x, 6378137.0 * kPi / 2, 1e-6);
    EXPECT_NEAR(g.y, 6378137.0 * kPi / 4, 1e-6);
    EXPECT_EQ(g.z, 5);
    const GlobeRectangle r = geographic.unproject(geographic.project(GlobeRectangle::fromDegrees(-10, -20, 30, 40)));
    EXPECT_NEAR(r.getWest() / kDeg, -10, 1e-12);
    EXPECT_NEAR(r.getNorth() / kDeg, 40, 1e-12);

    // Going through the general Projection type must give the same x as calling the Mercator
    // projection directly.
    const Projection p = mercator;
    EXPECT_NEAR(projectPosition(p, Cartographic(kPi, 0)).x, 20037508.342789244, 1e-6);
}

TEST(GlobeRectangle, WidthsCentresAndAntimeridian)
{
    const GlobeRectangle normal = GlobeRectangle::fromDegrees(10, -10, 30, 20);
    EXPECT_NEAR(normal.computeWidth() / kDeg, 20, 1e-12);
    EXPECT_NEAR(normal.computeCenter().longitude / kDeg, 20, 1e-12);
    EXPECT_NEAR(normal.computeCenter().latitude / kDeg, 5, 1e-12);
    // This point is the north-west corner, so the edges count as inside.
    EXPECT_TRUE(normal.contains(Cartographic::fromDegrees(10, 20)));
    EXPECT_FALSE(normal.contains(Cartographic::fromDegrees(31, 0)));

    // West greater than east marks a rectangle that crosses the antimeridian: its width is -170 -
    // 170 + 360 = 20 degrees.
    const GlobeRectangle crossing = GlobeRectangle::fromDegrees(170, -10, -170, 10);
    EXPECT_NEAR(crossing.computeWidth() / kDeg, 20, 1e-12);
    // The centre may be reported as 180 or -180, so only its magnitude is checked.
    EXPECT_NEAR(std::abs(crossing.computeCenter().longitude / kDeg), 180, 1e-9);
    EXPECT_TRUE(crossing.contains(Cartographic::fromDegrees(175, 0)));
    EXPECT_TRUE(crossing.contains(Cartographic::fromDegrees(-175, 0)));
    EXPECT_FALSE(crossing.contains(Cartographic::fromDegrees(0, 0)));

    // Longitudes 10 to 30 and 20 to 50 share 20 to 30, and latitudes -10 to 20 and 0 to 50 share 0
    // to 20.
    const auto overlap = normal.computeIntersection(GlobeRectangle::fromDegrees(20, 0, 50, 50));
    ASSERT_TRUE(overlap);
    EXPECT_NEAR(overlap->getWest() / kDeg, 20, 1e-12);
    EXPECT_NEAR(overlap->getEast() / kDeg, 30, 1e-12);
    EXPECT_NEAR(overlap->getSouth() / kDeg, 0, 1e-12);
    EXPECT_FALSE(normal.computeIntersection(GlobeRectangle::fromDegrees(40, 0, 50, 10)));
    const auto acrossLine = crossing.computeIntersection(GlobeRectangle::fromDegrees(175, -5, 180, 5));
    ASSERT_TRUE(acrossLine);
    EXPECT_NEAR(acrossLine->getWest() / kDeg, 175, 1e-9);

    const BoundingRegion region(normal, -500, 9000);
    EXPECT_TRUE(region.contains(Cartographic::fromDegrees(20, 0, 100)));
    EXPECT_FALSE(region.contains(Cartographic::fromDegrees(20, 0, 9001)));
}

TEST(QuadtreeTilingScheme, TilesAndPositions)
{
    // The root level is two tiles wide and one high, and each level doubles both, so level 3 has 1
    // × 8 rows.
    const QuadtreeTilingScheme scheme(Rectangle(-180, -90, 180, 90), 2, 1);
    EXPECT_EQ(scheme.getNumberOfXTilesAtLevel(0), 2u);
    EXPECT_EQ(scheme.getNumberOfYTilesAtLevel(3), 8u);
    // Level 1 has 4 by 2 tiles of 90 degrees. Column 3 covers 90 to 180, and row 0 covers -90 to 0
    // because rows count from the south.
    const Rectangle t = scheme.tileToRectangle(QuadtreeTileID(1, 3, 0));
    EXPECT_EQ(t, Rectangle(90, -90, 180, 0));
    EXPECT_EQ(scheme.positionToTile({100, -10}, 1), QuadtreeTileID(1, 3, 0));
    // The eastern and northern edges belong to the last tile.
    EXPECT_EQ(scheme.positionToTile({180, 90}, 2), QuadtreeTileID(2, 7, 3));
    EXPECT_FALSE(scheme.positionToTile({181, 0}, 2));

    std::unordered_set<QuadtreeTileID> ids = {QuadtreeTileID(1, 2, 3), QuadtreeTileID(1, 2, 3), QuadtreeTileID(3, 2, 1)};
    EXPECT_EQ(ids.size(), 2u);
    // The level is compared before x and y, so a coarser tile sorts first even with larger
    // coordinates.
    EXPECT_LT(QuadtreeTileID(1, 9, 9), QuadtreeTileID(2, 0, 0));
}
