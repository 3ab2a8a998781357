// Grid cells, range rings and sectors, selection and counting, simplify,
// vertices, ramp names and column letters.
#include <gtest/gtest.h>

#include <cmath>

#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/GridCells.h"
#include "geoprocessing/engine/RangeRings.h"
#include "geoprocessing/engine/Selection.h"
#include "geoprocessing/engine/Simplify.h"

using namespace vesk::gis;

namespace {

// Metres along one degree of a great circle on a sphere of radius about 6,371,008.8 m. A cell size
// of one degree therefore gives whole-degree corners, and dividing by it turns metres into
// degrees.
constexpr double degree = 111195.08023353292;

// Builds a single polygon: the first ring is the outer one and later rings are holes. The rings
// are stored as given, so a caller who wants a repeated closing coordinate must write it.
Geometry polygon(std::vector<std::vector<Coord>> rings)
{
    Geometry g;
    g.kind = GeometryKind::Polygon;
    g.polygons.push_back(std::move(rings));
    return g;
}

Geometry lineOf(std::vector<Coord> coords) { return makeLine(std::move(coords)); }

// Ids run from 1 in list order, so a feature's id is its index plus one. The selection functions
// return indices, not ids, and the two must not be mixed up in expectations. The layer kind is not
// checked against the geometries, which lets some tests mix lines into point or polygon layers.
FeatureSet layerOf(GeometryKind kind, std::vector<Geometry> geometries)
{
    FeatureSet set;
    set.name = "Layer";
    set.kind = kind;
    int64_t id = 1;
    for (auto &g : geometries) {
        Feature f;
        f.id = id++;
        f.geometry = std::move(g);
        set.features.push_back(std::move(f));
    }
    return set;
}

// Both readers throw when the index is out of range or the value holds another type, so a wrong
// column fails the test instead of being misread.
std::string textAt(const Feature &f, std::size_t i) { return std::get<vesk::gis::Text>(f.values.at(i)).str(); }
int64_t intAt(const Feature &f, std::size_t i) { return std::get<int64_t>(f.values.at(i)); }

} // namespace

TEST(ColumnLetters, SpreadsheetNames)
{
    // Letters count without a zero digit: 26 single letters take indices 0 to 25, and 676 pairs
    // take 26 to 701. That puts the changes of length at 25/26 and 701/702.
    const std::pair<int64_t, const char *> cases[] = {{0, "A"},   {25, "Z"},  {26, "AA"},  {27, "AB"},
                                                      {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto &[index, name] : cases)
        EXPECT_EQ(vesk::gis::measures::columnLetters(index), name) << index;
}

TEST(ColourRampNames, SortedAndBuiltOnce)
{
    const std::vector<std::string> expected{"Blues",    "Grays",   "Greens",   "Heat",
                                            "Magma",    "Purples", "Red-Blue", "Red-Yellow-Green",
                                            "Spectral", "Terrain", "Viridis",  "Yellow-Orange-Red"};
    EXPECT_EQ(vesk::gis::measures::colourRampNames(), expected);
    // Equal addresses show that both calls return a reference to the same list, so callers may
    // hold on to the reference instead of copying the names.
    EXPECT_EQ(&vesk::gis::measures::colourRampNames(), &vesk::gis::measures::colourRampNames());
}

TEST(GridCells, RefusedRequestsKeepTheirFields)
{
    // The expected cell count is 0 for a refused request. The label is printed on failure, since
    // the loop itself would not tell which row went wrong.
    struct Case {
        const char *what;
        Bounds box;
        double size;
        bool hexagonal;
        std::size_t cells;
    };
    const double size = degree / 100; // 0.01° of latitude
    // The two large boxes sit on either side of the limit. 1.9999999° at 0.01° rounds up to 200
    // columns and 200 rows, which is 40,000 cells and accepted; 2.005° needs 201 columns, so
    // 40,200 cells are refused. A box without width yields no squares but still one hexagon,
    // because the first hexagon is centred on the box corner.
    const Case cases[] = {
        {"inverted box", {1, 0, 0, 1}, 1000, false, 0},
        {"size 0", {0, 0, 1, 1}, 0, false, 0},
        {"negative size", {0, 0, 1, 1}, -5, true, 0},
        {"NaN size", {0, 0, 1, 1}, std::nan(""), false, 0},
        {"NaN box", {std::nan(""), 0, 1, 1}, 1000, false, 0},
        {"zero width squares", {0, 0, 0, 1}, 1000, false, 0},
        {"zero width hexagons", {0, 0, 0, 0}, 1000, true, 1},
        {"exactly 40,000", {0, 0, 1.9999999, 1.9999999}, size, false, 40000},
        {"201 × 200", {0, 0, 2.005, 1.9999999}, size, false, 0},
        {"infinite box", {0, 0, std::numeric_limits<double>::infinity(), 1}, 1000, false, 0},
    };
    for (const Case &c : cases) {
        const FeatureSet grid = vesk::geoprocessing::gridCells(c.box, c.size, c.hexagonal, "Grid");
        EXPECT_EQ(grid.features.size(), c.cells) << c.what;
        // A refused grid still has its three fields, name and kind, so later steps can treat it as
        // an ordinary empty layer. This check stops the test because the next lines index into the
        // fields.
        ASSERT_EQ(grid.fields.size(), 3u);
        EXPECT_EQ(grid.fields[0].name, "cell");
        EXPECT_EQ(grid.fields[1].type, FieldType::Integer);
        EXPECT_EQ(grid.name, "Grid");
        EXPECT_EQ(grid.kind, GeometryKind::Polygon);
    }
}

TEST(GridCells, SquaresRunRowByRowWithLabels)
{
    // One-degree cells: one degree wide at the equator, two at 60°.
    const FeatureSet equator = vesk::geoprocessing::gridCells({0, -0.5, 28, 0.5}, degree, false, "G");
    // The box is 28 columns wide and one row high, enough for the labels to run past Z at index 25
    // into AA at index 26.
    ASSERT_EQ(equator.features.size(), 28u);
    const auto &first = equator.features[0].geometry.polygons[0][0];
    ASSERT_EQ(first.size(), 4u);
    // Corner 1 lies east of corner 0 and corner 3 lies south of it, so the ring runs clockwise
    // from the north-west. The four corners are not followed by a repeated first one.
    EXPECT_NEAR(first[1].lon - first[0].lon, 1.0, 1e-12);
    EXPECT_NEAR(first[0].lat - first[3].lat, 1.0, 1e-12);
    EXPECT_TRUE(first[0].lon == 0 && first[0].lat == 0.5); // north-west corner first
    EXPECT_EQ(textAt(equator.features[0], 0), "A1");
    EXPECT_EQ(textAt(equator.features[25], 0), "Z1");
    EXPECT_EQ(textAt(equator.features[26], 0), "AA1");
    EXPECT_EQ(equator.features[1].id, 2);
    EXPECT_GT(equator.features[1].geometry.polygons[0][0][0].lon, first[0].lon); // east of feature 1

    // Width follows the cosine of the latitude midway up the box, here 60°, where a degree of
    // longitude is half as long. Cells are 2° wide and 1° high, so 3.9° by 1.9° rounds up to 2
    // columns and 2 rows.
    const FeatureSet north = vesk::geoprocessing::gridCells({0, 59.05, 3.9, 60.95}, degree, false, "G");
    const auto &cell = north.features[0].geometry.polygons[0][0];
    EXPECT_NEAR(cell[1].lon - cell[0].lon, 2.0, 1e-9);
    ASSERT_EQ(north.features.size(), 4u); // 2 columns × 2 rows
    // With two columns, index 2 is the first cell of the second row. The label puts the column
    // letter before the row number, while the fields hold the row first and then the column, both
    // counted from 1.
    EXPECT_EQ(textAt(north.features[2], 0), "A2");
    EXPECT_EQ(intAt(north.features[2], 1), 2);
    EXPECT_EQ(intAt(north.features[2], 2), 1);

    // At the pole the cosine floor keeps widths finite.
    const FeatureSet pole = vesk::geoprocessing::gridCells({0, 89.99, 0.0000001, 90.01}, 1000, false, "G");
    for (const auto &f : pole.features)
        for (const Coord &c : f.geometry.polygons[0][0])
            EXPECT_TRUE(std::isfinite(c.lon));
}

TEST(GridCells, HexagonsRunColumnByColumn)
{
    const double size = 10000;
    // Opposite corners are three apart in the ring, so the midpoint of corners 0 and 3 is the
    // centre. Corners 1 and 5 lie on the north and south sides, and their difference in latitude
    // is the full height of the cell.
    const FeatureSet hex = vesk::geoprocessing::gridCells({0, 0, 0.3, 0.3}, size, true, "H");
    ASSERT_GT(hex.features.size(), 4u);
    const auto &ring = hex.features[0].geometry.polygons[0][0];
    ASSERT_EQ(ring.size(), 6u);
    // The first centre lies on the north-west corner; east corner first.
    EXPECT_NEAR((ring[0].lon + ring[3].lon) / 2, 0.0, 1e-12);
    EXPECT_NEAR(ring[0].lat, 0.3, 1e-12);
    // Flat top: the distance between north and south sides is the size.
    EXPECT_NEAR((ring[1].lat - ring[5].lat) * degree, size, 1e-6);
    // Feature 2 lies south of feature 1.
    const auto &second = hex.features[1].geometry.polygons[0][0];
    // The same longitude with a lower latitude means the same column one step down, hence A2.
    // Square grids move east first, so code that relies on feature order must know which shape was
    // asked for.
    EXPECT_NEAR(second[0].lon, ring[0].lon, 1e-12);
    EXPECT_LT(second[0].lat, ring[0].lat);
    EXPECT_EQ(textAt(hex.features[1], 0), "A2");
}

TEST(RangeRings, RingsPerPositiveRadiusAndSectors)
{
    // Zero, negative and NaN radii are skipped without using up an id: 1000 is the fourth radius
    // in the list but becomes feature 2.
    const FeatureSet rings = vesk::geoprocessing::rangeRings(10, 50, {500, 0, -1, 1000, std::nan("")}, 128, "Range rings");
    ASSERT_EQ(rings.features.size(), 2u);
    EXPECT_EQ(rings.fields[0].name, "radius_m");
    EXPECT_EQ(rings.features[1].id, 2);
    EXPECT_EQ(std::get<double>(rings.features[1].values[0]), 1000);
    const auto &line = rings.features[0].geometry.parts[0];
    // A ring of 128 segments has 129 coordinates because the line repeats its first one to close.
    ASSERT_EQ(line.size(), 129u);
    EXPECT_TRUE(line.front().lon == line.back().lon && line.front().lat == line.back().lat);
    // Four segments are raised to a minimum of eight, which with the closing coordinate gives
    // nine.
    EXPECT_EQ(vesk::geoprocessing::rangeRings(0, 0, {10}, 4, "R").features[0].geometry.parts[0].size(), 9u);
    EXPECT_TRUE(vesk::geoprocessing::rangeRings(0, 0, {}, 64, "R").features.empty());

    struct Case {
        double from, to;
        int segments;
        std::size_t size;
        double span;
    };
    // A sector holds the centre plus one more arc point than it has segments, so 4 segments give 6
    // coordinates; 2 segments are raised to 4. The arc runs clockwise: 350 to 10 spans 20° across
    // north, equal bearings make a full turn, and 10 to -1000 spans 70° because -1000 is the same
    // bearing as 80.
    for (const Case &c : {Case{350, 10, 4, 6, 20}, Case{90, 90, 8, 10, 360}, Case{0, 90, 2, 6, 90}, Case{10, -1000, 4, 6, 70}}) {
        const auto sector = vesk::geoprocessing::sectorRing(0, 0, 1000, c.from, c.to, c.segments);
        ASSERT_EQ(sector.size(), c.size);
        EXPECT_TRUE(sector[0].lon == 0 && sector[0].lat == 0);
        // The end is computed from start plus span, for instance 370 for the first case, so it
        // must agree with the sector's own wrapped bearing.
        const Coord end = vesk::gis::measures::destinationPoint(0, 0, c.from + c.span, 1000);
        EXPECT_NEAR(sector.back().lon, end.lon, 1e-9);
        EXPECT_NEAR(sector.back().lat, end.lat, 1e-9);
    }
    // A bearing that is not a number leaves only the centre.
    EXPECT_EQ(vesk::geoprocessing::sectorRing(0, 0, 1000, std::nan(""), 10, 8).size(), 1u);
}

TEST(Selection, FeaturesThatTouch)
{
    // The ring is left unclosed and the hole is a triangle below its diagonal, so (0.5, 0.45)
    // falls inside the hole.
    const Geometry square = polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}}});
    const FeatureSet points =
        layerOf(GeometryKind::Point, {makePoint(0.5, 0.2), makePoint(2, 2), Geometry{}, makePoint(0.5, 0.45), makePoint(1, 0.5)});
    // Inside, outside, empty, in the hole, on the east edge.
    EXPECT_EQ(vesk::geoprocessing::selectIntersecting(points, square), (std::vector<std::size_t>{0, 4}));

    // Points on a line and on points are found, as are lines sharing a
    // stretch; far and merely parallel lines are not.
    const Geometry road = lineOf({{0, 0}, {2, 0}});
    const FeatureSet onRoad = layerOf(GeometryKind::Point, {makePoint(0.5, 0), makePoint(0.5, 0.001), makePoint(2, 0)});
    // 0.001° off the road is about 111 m and is not a touch, while the road's end coordinate
    // counts. The plain geometriesIntersect predicate answers false for a point on a line, so
    // selection needs its own test for touching.
    EXPECT_EQ(vesk::geoprocessing::selectIntersecting(onRoad, road), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(vesk::geoprocessing::selectIntersecting(onRoad, makePoint(0.5, 0)), (std::vector<std::size_t>{0}));
    const FeatureSet lines = layerOf(GeometryKind::Line, {lineOf({{1, 0}, {3, 0}}), lineOf({{0, 0.1}, {2, 0.1}}),
                                                          lineOf({{2, 0}, {2, 5}}), lineOf({{5, 5}, {6, 6}})});
    EXPECT_EQ(vesk::geoprocessing::selectIntersecting(lines, road), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(vesk::geoprocessing::selectIntersecting(lines, Geometry{}).empty());

    // Bounds are given as west, south, east, north. The point at longitude 2 lies on the road but
    // outside this box.
    Bounds box{0.4, -0.1, 0.6, 0.1};
    EXPECT_EQ(vesk::geoprocessing::selectInBounds(onRoad, box), (std::vector<std::size_t>{0, 1}));
    // Rings across ±180°: the box of the far side does not catch the near side.
    const FeatureSet dateLine = layerOf(GeometryKind::Point, {makePoint(179.9, 0), makePoint(-179.9, 0)});
    EXPECT_EQ(vesk::geoprocessing::selectInBounds(dateLine, {179.5, -1, 180, 1}), (std::vector<std::size_t>{0}));
}

TEST(Selection, CountPointsInAreasReusesTheFieldAndSkipsHoles)
{
    FeatureSet areas =
        layerOf(GeometryKind::Polygon, {polygon({{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 1}}}),
                                        polygon({{{10, 10}, {11, 10}, {10.5, 11}}}), Geometry{}});
    areas.name = "Zones";
    areas.fields = {{"N", FieldType::Text}};
    // One field but two values: the result must come back with exactly one value per field, and
    // the text is replaced by the count.
    areas.features[0].values = {Value(std::string("x")), Value(int64_t(99))}; // a surplus value
    Geometry multi;
    multi.kind = GeometryKind::Point;
    multi.parts = {{{0.1, 0.1}, {0.2, 0.2}, {0.7, 0.7}}}; // two in, one in the hole
    // Counting goes by coordinate, not by feature. A multi-point can add several to one area, and
    // a line adds one for its vertex at (1.5, 1.5) although its other end lies outside.
    FeatureSet points =
        layerOf(GeometryKind::Point, {multi, makePoint(10.9, 10.9), makePoint(10.5, 10.5), lineOf({{1.5, 1.5}, {5, 5}})});
    // The name "n" matches the existing field "N" without regard to case, so the count goes into
    // that column and no second one is added.
    const FeatureSet counted = vesk::geoprocessing::countPointsInAreas(areas, points, "n");
    EXPECT_EQ(counted.name, "Zones counts");
    ASSERT_EQ(counted.fields.size(), 1u);
    EXPECT_EQ(counted.fields[0].type, FieldType::Text); // reused with its type
    ASSERT_EQ(counted.features[0].values.size(), 1u);
    EXPECT_EQ(intAt(counted.features[0], 0), 3); // multi-point 2, line vertex 1
    EXPECT_EQ(intAt(counted.features[1], 0), 1); // (10.9, 10.9) is in the box, not the triangle
    EXPECT_EQ(intAt(counted.features[2], 0), 0);
    // "count" matches no field and is appended as the second column. The surplus 99 sat in that
    // very slot, so it must give way to the count, which is 0 rather than null when there are no
    // points.
    const FeatureSet fresh = vesk::geoprocessing::countPointsInAreas(areas, FeatureSet{}, "count");
    EXPECT_EQ(fresh.fields.back().name, "count");
    EXPECT_EQ(intAt(fresh.features[0], 1), 0);
}

TEST(Selection, NearestFeatureTakesTheLaterOfEqualDistances)
{
    // The first two points lie about 111.2 m to either side of the origin, an exact tie, and the
    // later index wins. A limit of 100 m therefore finds nothing.
    const FeatureSet set =
        layerOf(GeometryKind::Point, {makePoint(0.001, 0), makePoint(-0.001, 0), Geometry{}, makePoint(0, 0.5)});
    EXPECT_EQ(vesk::geoprocessing::nearestFeature(set, 0, 0, 1000), std::optional<std::size_t>(1));
    EXPECT_FALSE(vesk::geoprocessing::nearestFeature(set, 0, 0, 100).has_value());
    // Exactly at the limit counts.
    const double d = vesk::gis::measures::distanceTo(set.features[0].geometry, 0, 0);
    EXPECT_EQ(vesk::geoprocessing::nearestFeature(set, 0, 0, d), std::optional<std::size_t>(1));
    EXPECT_FALSE(vesk::geoprocessing::nearestFeature(FeatureSet{}, 0, 0, 1e6).has_value());
}

TEST(Simplify, DouglasPeuckerAtATolerance)
{
    std::vector<Coord> meridian;
    for (int i = 0; i < 10; ++i)
        meridian.push_back({5, i * 0.001, double(i)});
    // Points on a meridian lie on one straight line, so the inner eight go and the two ends
    // remain.
    const Geometry thin = vesk::geoprocessing::simplify(lineOf(meridian), 1);
    ASSERT_EQ(thin.parts[0].size(), 2u);
    EXPECT_EQ(thin.parts[0][1].alt, 9); // kept coordinates keep their altitude

    // 0.5 m off the chord goes, 2 m off stays.
    const double m = 1.0 / degree;
    EXPECT_EQ(vesk::geoprocessing::simplifyCoords({{0, 0}, {0.001, 0.5 * m}, {0.002, 0}}, 1, 2).size(), 2u);
    EXPECT_EQ(vesk::geoprocessing::simplifyCoords({{0, 0}, {0.001, 2 * m}, {0.002, 0}}, 1, 2).size(), 3u);
    // Equal greatest distances: the earlier splits, and both sides are then tested.
    std::vector<vesk::geoprocessing::LocalPoint> pts{{0, 0}, {1, 5}, {2, 0}, {3, 5}, {4, 0}};
    // The flags are written for inner points and the ends are left alone, so a caller has to mark
    // the first and last itself. Here points 1 and 3 both lie 5 from the chord and 1 splits.
    // Against the chord from 1 to 4, points 2 and 3 tie at about 1.7 and 2 splits. Point 3 is then
    // 5 from the last chord and is kept too.
    std::vector<bool> keep(5, false);
    vesk::geoprocessing::douglasPeucker(pts, 0, 4, 1, keep);
    EXPECT_EQ(keep, (std::vector<bool>{false, true, true, true, false}));

    // Short lists and rings that would fall below four stay unchanged.
    const Geometry two = vesk::geoprocessing::simplify(lineOf({{0, 0}, {1, 1}}), 1e9);
    EXPECT_EQ(two.parts[0].size(), 2u);
    // With so large a tolerance the closed square would shrink to its two ends, too few for a
    // ring, so its five coordinates come back as they were.
    const Geometry ring =
        vesk::geoprocessing::simplify(polygon({{{0, 0}, {0.0001, 0}, {0.0001, 0.0001}, {0, 0.0001}, {0, 0}}}), 1e9);
    EXPECT_EQ(ring.polygons[0][0].size(), 5u);
    const Geometry point = vesk::geoprocessing::simplify(makePoint(1, 1), 10);
    EXPECT_EQ(point.parts[0].size(), 1u);
}

TEST(Simplify, VerticesToPointsNumbersPerFeature)
{
    // The polygon's repeated closing coordinate becomes a point of its own, giving 5 points plus 2
    // from the line. Vertex numbers restart with each source feature, while the ids of the new
    // points run on to 7.
    FeatureSet set =
        layerOf(GeometryKind::Polygon, {polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}), lineOf({{5, 5, 3}, {6, 6}})});
    set.name = "Parcels";
    set.fields = {{"VERTEX", FieldType::Text}, {"name", FieldType::Text}};
    set.features[0].values = {Value(std::string("v")), Value(std::string("a"))};
    const FeatureSet points = vesk::geoprocessing::verticesToPoints(set);
    EXPECT_EQ(points.name, "Parcels vertices");
    EXPECT_EQ(points.kind, GeometryKind::Point);
    ASSERT_EQ(points.fields.size(), 2u); // "vertex" reuses "VERTEX"
    ASSERT_EQ(points.features.size(), 7u);
    EXPECT_EQ(intAt(points.features[4], 0), 5);
    EXPECT_EQ(textAt(points.features[4], 1), "a");
    EXPECT_EQ(intAt(points.features[5], 0), 1);
    EXPECT_EQ(points.features[6].id, 7);
    // The source vertex had altitude 3, but the points carry longitude and latitude without it.
    EXPECT_TRUE(std::isnan(points.features[5].geometry.parts[0][0].alt));
    // The line feature came without values, so its points are filled up with null to match the two
    // fields.
    ASSERT_EQ(points.features[6].values.size(), 2u);
    EXPECT_TRUE(isNull(points.features[6].values[1]));
}
