// Label anchor points and the measures and predicates they are built on.
#include <gtest/gtest.h>

#include <cmath>

#include "gis/measures/GeodesicMeasures.h"
#include "gis/measures/PlanarPredicates.h"

using namespace vesk::gis;

namespace {

// The first ring is the outer one and any others are holes. The tests leave rings open, without
// repeating the first coordinate at the end.
Geometry polygon(std::vector<std::vector<Coord>> rings)
{
    Geometry g;
    g.kind = GeometryKind::Polygon;
    g.polygons.push_back(std::move(rings));
    return g;
}

} // namespace

// One degree is as long along a meridian as along the equator, but at latitude 60 a degree of
// longitude shrinks by cos 60° = 0.5. Distances and areas use different radii: 111195.08 m per
// degree means about 6371009 m, while the area is worked out with 6378137 m.
TEST(Measures, HaversineRingAreaAndPathLength)
{
    EXPECT_NEAR(vesk::gis::measures::haversineDistance({0, 0}, {0, 1}), 111195.0802335329, 1e-6);
    EXPECT_NEAR(vesk::gis::measures::haversineDistance({0, 0}, {1, 0}), 111195.0802335329, 1e-6);
    EXPECT_NEAR(vesk::gis::measures::haversineDistance({0, 60}, {1, 60}), 55597.0, 1.0);
    const std::vector<Coord> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each edge adds its change of longitude times (2 + the sines of its two latitudes). With r
    // one degree in radians, the south edge gives 2r, the north edge -r(2 + 2 sin r) and the sides
    // nothing, leaving -2r sin r, to be multiplied by half the squared radius.
    const double expected =
        std::fabs(-2.0 * vesk::gis::measures::toRadians(1.0) * std::sin(vesk::gis::measures::toRadians(1.0))) * 6378137.0 *
        6378137.0 * 0.5;
    EXPECT_NEAR(vesk::gis::measures::ringArea(square), expected, 1e-3);
    EXPECT_NEAR(vesk::gis::measures::ringArea(square), 12391399902.0, 1.0);
    // The direction of the ring does not change the area: the sign is dropped.
    EXPECT_DOUBLE_EQ(vesk::gis::measures::ringArea({square.rbegin(), square.rend()}), vesk::gis::measures::ringArea(square));
    // Two coordinates enclose nothing, so the area is exactly 0.
    EXPECT_EQ(vesk::gis::measures::ringArea({{0, 0}, {1, 1}}), 0.0);
    EXPECT_NEAR(vesk::gis::measures::pathLength({{0, 0}, {0, 1}, {0, 2}}), 2 * 111195.0802335329, 1e-6);
}

// A geometry's parts are measured as they are held, also a part of one
// coordinate kept in place and a part grown onto the heap; a part, a
// std::vector and a list in braces of the same coordinates measure alike.
TEST(Measures, LinePartsOfEverySizeAreMeasuredInPlace)
{
    const double degree = 111195.0802335329;
    Geometry line = makeLine({{0, 0}});
    EXPECT_EQ(vesk::gis::measures::lineLength(line), 0.0);
    line.parts.push_back({{10, 0}, {10, 1}});
    line.parts.push_back(std::vector<Coord>{{20, 0}, {20, 1}, {20, 3}});
    // The parts measure 0, 1 and 1 + 2 degrees. The gaps between parts are not counted.
    EXPECT_NEAR(vesk::gis::measures::lineLength(line), 4 * degree, 1e-6);
    // The one-coordinate part now runs from (0, 0) to (0, 2) and adds 2 degrees to the 4.
    line.parts[0].push_back({0, 2});
    EXPECT_NEAR(vesk::gis::measures::lineLength(line), 6 * degree, 1e-6);
    // Equality is exact on purpose: the same coordinates must go through the same arithmetic,
    // however they are held.
    EXPECT_EQ(vesk::gis::measures::pathLength(line.parts[2]),
              vesk::gis::measures::pathLength(std::vector<Coord>{{20, 0}, {20, 1}, {20, 3}}));
    EXPECT_EQ(vesk::gis::measures::pathLength(line.parts[2]), vesk::gis::measures::pathLength({{20, 0}, {20, 1}, {20, 3}}));
    const std::vector<Coord> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const CoordList heldSquare(square);
    EXPECT_EQ(vesk::gis::measures::ringArea(heldSquare), vesk::gis::measures::ringArea(square));
    EXPECT_EQ(vesk::gis::measures::ringLength(heldSquare), vesk::gis::measures::ringLength(square));
    // A ring's length includes the side back to its start, so four sides are expected from an open
    // list of four coordinates. The north side is shorter by a factor of cos 1°, about 0.00015 of
    // a degree's length, well inside the tolerance.
    EXPECT_NEAR(vesk::gis::measures::ringLength(heldSquare), 4 * degree, 4 * degree * 1e-3);
}

TEST(Predicates, PointInPolygonEdgesHolesAndSegmentDistance)
{
    const std::vector<Coord> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(vesk::gis::measures::pointInRing(square, 0.5, 0.5));
    // Counting one edge as inside and the opposite one as outside puts a point on the border of
    // two adjoining squares in just one of them.
    EXPECT_TRUE(vesk::gis::measures::pointInRing(square, 0, 0.5)) << "west edge counts as inside";
    EXPECT_FALSE(vesk::gis::measures::pointInRing(square, 1, 0.5)) << "east edge counts as outside";
    EXPECT_FALSE(vesk::gis::measures::pointInRing(square, 0.5, 1.5));
    // The hole spans 1 to 3 both ways, so (2, 2) is within the outer ring and still not contained.
    const Geometry withHole = polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
    EXPECT_FALSE(vesk::gis::measures::containsPoint(withHole, 2, 2));
    EXPECT_TRUE(vesk::gis::measures::containsPoint(withHole, 0.5, 0.5));
    Geometry empty;
    empty.kind = GeometryKind::Polygon;
    EXPECT_FALSE(vesk::gis::measures::containsPoint(empty, 0, 0));
    // The arguments are the point and then the segment's two ends. Beside the segment the
    // perpendicular counts, beyond its end at 2 the distance to that end (3 - 2), and for a
    // segment of no length the distance to the point it shrinks to (3, 4, 5).
    EXPECT_DOUBLE_EQ(vesk::gis::measures::pointSegmentDistance(0, 1, 0, 0, 2, 0), 1.0);
    EXPECT_DOUBLE_EQ(vesk::gis::measures::pointSegmentDistance(3, 0, 0, 0, 2, 0), 1.0);
    EXPECT_DOUBLE_EQ(vesk::gis::measures::pointSegmentDistance(3, 4, 0, 0, 0, 0), 5.0);
}

TEST(Centroid, SquareLineAndEmpty)
{
    const auto square = vesk::gis::measures::centroidOf(polygon({{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}));
    ASSERT_TRUE(square);
    EXPECT_NEAR(square->lon, 1.0, 1e-9);
    EXPECT_NEAR(square->lat, 1.0, 1e-9);
    const auto line = vesk::gis::measures::centroidOf(makeLine({{0, 0}, {2, 0}}));
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->lon, 1.0, 1e-9);
    EXPECT_NEAR(line->lat, 0.0, 1e-9);
    EXPECT_FALSE(vesk::gis::measures::centroidOf(Geometry{}).has_value());
    // A kind alone is not enough: without coordinates there is no centroid.
    Geometry noPoints;
    noPoints.kind = GeometryKind::Point;
    EXPECT_FALSE(vesk::gis::measures::centroidOf(noPoints).has_value());
}

TEST(AnchorPoint, PointsKeepTheirFirstCoordinateWithAltitude)
{
    Geometry g;
    g.kind = GeometryKind::Point;
    // The empty first part is passed over, and the coordinates after the first one have no
    // influence, unlike in a centroid.
    g.parts = {{}, {{5, 6, 70}, {7, 8}}};
    const auto anchor = vesk::gis::measures::anchorPoint(g);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->lon, 5);
    EXPECT_EQ(anchor->lat, 6);
    EXPECT_EQ(anchor->alt, 70);
    g.parts = {{}};
    EXPECT_FALSE(vesk::gis::measures::anchorPoint(g).has_value());
    EXPECT_FALSE(vesk::gis::measures::anchorPoint(Geometry{}).has_value());
}

TEST(AnchorPoint, LineAnchorsHalfWayAlongItsLongestPart)
{
    // Along the equator: 1 km east, then 3 km east. Half of 4 km is 2 km,
    // which lies 1 km into the second segment.
    const double km = 1000.0 / 111195.08023353292;
    Geometry g;
    g.kind = GeometryKind::Line;
    // The first part is only about 110 m long, so it must lose to the 4 km part; an anchor taken
    // from it would lie at latitude 10.
    g.parts = {{{10, 10}, {10.001, 10}}, {{0, 0}, {km, 0}, {4 * km, 0}}};
    const auto anchor = vesk::gis::measures::anchorPoint(g);
    ASSERT_TRUE(anchor);
    EXPECT_NEAR(anchor->lon, 2 * km, 1e-9);
    EXPECT_NEAR(anchor->lat, 0.0, 1e-12);
    // The coordinates on either side carry no altitude, so the point between them has none, which
    // is held as NaN and not as 0.
    EXPECT_TRUE(std::isnan(anchor->alt));
    // A line of one repeated point has no length: its first coordinate.
    Geometry still;
    still.kind = GeometryKind::Line;
    still.parts = {{{3, 4, 9}, {3, 4}}};
    // The altitude tells the two coordinates apart, as only the first has one.
    EXPECT_EQ(vesk::gis::measures::anchorPoint(still)->alt, 9);
}

TEST(AnchorPoint, PolygonsUseTheCentroidOrAPointWellInside)
{
    const auto square = vesk::gis::measures::anchorPoint(polygon({{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}));
    ASSERT_TRUE(square);
    EXPECT_NEAR(square->lon, 1.0, 1e-9);
    EXPECT_NEAR(square->lat, 1.0, 1e-9);

    // A C open to the east: its centroid falls in the gap, outside the shape.
    const Geometry c = polygon({{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}}});
    // The western bar has area 20 centred at x = 1 and the two arms 16 each at x = 6, so the
    // centroid is at x = 212 / 52, about 4.08, and y = 5: inside the gap.
    const auto centre = vesk::gis::measures::centroidOf(c);
    ASSERT_TRUE(centre);
    EXPECT_FALSE(vesk::gis::measures::containsPoint(c, centre->lon, centre->lat));
    // In plain degrees, grid points 10 / 24 apart reach at most 0.83 from the edges, both in the
    // bar and in the arms, so the last check also depends on which of several equally good points
    // is kept.
    const auto anchor = vesk::gis::measures::anchorPoint(c);
    ASSERT_TRUE(anchor);
    EXPECT_TRUE(vesk::gis::measures::containsPoint(c, anchor->lon, anchor->lat));
    // It is one of the 23 x 23 grid points of the box.
    const double i = anchor->lon / 10.0 * 24.0;
    const double j = anchor->lat / 10.0 * 24.0;
    // The box is cut into 24 steps each way, so a grid point gives whole numbers; 23 of them lie
    // strictly inside.
    EXPECT_NEAR(i, std::round(i), 1e-9);
    EXPECT_NEAR(j, std::round(j), 1e-9);
    // The farthest-from-the-edges grid point lies in the C's western bar.
    EXPECT_LT(anchor->lon, 2.0);
}
