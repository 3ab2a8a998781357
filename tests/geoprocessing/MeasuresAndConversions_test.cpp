// Lengths, areas, distances, destination points, measure fields, the layer
// conversions and the planar predicates that the selection builds on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/GeometryConversions.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/measures/PlanarPredicates.h"

using namespace vesk::gis;

namespace {

// The distance functions return this when a geometry has no coordinate to measure to. It is a
// finite number, so a caller has to compare with it or a limit, not test for infinity.
constexpr double largest = std::numeric_limits<double>::max();

Geometry polygon(std::vector<std::vector<Coord>> rings)
{
    Geometry g;
    g.kind = GeometryKind::Polygon;
    g.polygons.push_back(std::move(rings));
    return g;
}

// Takes a list of parts, so even a single line needs a second pair of braces around its
// coordinates.
Geometry lineOf(std::vector<std::vector<Coord>> parts)
{
    Geometry g;
    g.kind = GeometryKind::Line;
    g.parts = std::move(parts);
    return g;
}

// Values may be left out, which makes a feature with fewer values than its layer has fields;
// several tests rely on that to see the gap filled or ignored.
Feature feature(int64_t id, Geometry g, std::vector<Value> values = {})
{
    Feature f;
    f.id = id;
    f.geometry = std::move(g);
    f.values = std::move(values);
    return f;
}

// Counter-clockwise and without a repeated first coordinate. Being shared and const, it is copied
// by tests that need a closed version.
const std::vector<Coord> unitSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

} // namespace

TEST(OpResult, FailureCarriesOnlyTheErrorAndNamesFollowTheInput)
{
    // A failure holds its message but neither a value nor warnings, so callers must look at
    // failed() or has_value() before they read the layer.
    const vesk::geoprocessing::OpResult failed = vesk::geoprocessing::OpResult::failure("the clip layer has no area");
    EXPECT_TRUE(failed.failed());
    EXPECT_FALSE(failed.value().has_value());
    EXPECT_TRUE(failed.warnings().empty());
    FeatureSet parcels;
    parcels.name = "Parcels";
    const vesk::geoprocessing::OpResult ok = vesk::geoprocessing::OpResult::success(parcels);
    EXPECT_FALSE(ok.failed());
    ASSERT_TRUE(ok.value().has_value());
    // The suffix is joined on as it stands, so it has to bring its own leading space.
    EXPECT_EQ(vesk::geoprocessing::resultName(parcels, " buffer"), "Parcels buffer");
    // A layer without features still goes through the conversions and comes out named, not as an
    // error.
    EXPECT_EQ(vesk::geoprocessing::envelopes(parcels).name, "Parcels envelopes");
    EXPECT_EQ(vesk::geoprocessing::polygonsToLines(parcels).name, "Parcels outlines");
}

TEST(Measures, LengthsAreasAndPerimetersByKind)
{
    const double degree = 111195.08023353292;
    // A repeated closing coordinate adds no second closing edge.
    std::vector<Coord> closed = unitSquare;
    closed.push_back(unitSquare.front());
    // ringLength adds the closing edge if the ring is open, and pathLength does not. The three
    // lengths agree because the closed copy already contains that edge as an ordinary step.
    EXPECT_NEAR(vesk::gis::measures::ringLength(unitSquare), vesk::gis::measures::ringLength(closed), 1e-6);
    EXPECT_NEAR(vesk::gis::measures::ringLength(unitSquare), vesk::gis::measures::pathLength(closed), 1e-6);
    EXPECT_NEAR(vesk::gis::measures::ringLength({{0, 0}, {0, 1}}), degree, 1e-6); // two coordinates: no closing edge

    // A hole larger than its outer ring adds 0, not a negative area.
    const std::vector<Coord> big{{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
    // The roles of the rings come from their order alone. With the small square first, about 1
    // minus 9 square degrees would be negative and is held at 0; in the other order, the hole is
    // simply subtracted.
    EXPECT_EQ(vesk::gis::measures::polygonArea(polygon({unitSquare, big})), 0.0);
    EXPECT_NEAR(vesk::gis::measures::polygonArea(polygon({big, unitSquare})),
                vesk::gis::measures::ringArea(big) - vesk::gis::measures::ringArea(unitSquare), 1e-3);

    const Geometry square = polygon({unitSquare});
    // Two separate parts of one degree each give 2 degrees in total; the jump from (0, 1) to (5,
    // 5) is not part of the length.
    const Geometry line = lineOf({{{0, 0}, {0, 1}}, {{5, 5}, {5, 6}}});
    // Asking for the measure of the wrong kind gives 0 instead of an error: polygons have a
    // perimeter but no line length, and lines the reverse.
    EXPECT_EQ(vesk::gis::measures::lineLength(square), 0.0);
    EXPECT_EQ(vesk::gis::measures::perimeter(line), 0.0);
    EXPECT_NEAR(vesk::gis::measures::lineLength(line), 2 * degree, 1e-6);
    // Unlike area, where a hole subtracts, the perimeter adds the length of the hole's ring to
    // that of the outer one.
    EXPECT_NEAR(vesk::gis::measures::perimeter(polygon({big, unitSquare})),
                vesk::gis::measures::ringLength(big) + vesk::gis::measures::ringLength(unitSquare), 1e-6);
    EXPECT_EQ(vesk::gis::measures::polygonArea(Geometry{}), 0.0);
}

TEST(Measures, DistanceToPointsLinesAndPolygons)
{
    const Geometry square = polygon({unitSquare});
    EXPECT_EQ(vesk::gis::measures::distanceTo(square, 0.5, 0.5), 0.0);
    // 1 km east of the eastern edge at the equator.
    const Geometry band = polygon({{{0, -0.5}, {1, -0.5}, {1, 0.5}, {0, 0.5}}});
    EXPECT_NEAR(vesk::gis::measures::distanceTo(band, 1.0 + 1000.0 / 111195.08023353292, 0), 1000.0, 1e-6);
    // Two ways of being empty must give the same answer: no parts at all, and one part without
    // coordinates. Code that reads the first coordinate of a part would break on the second.
    Geometry noParts;
    noParts.kind = GeometryKind::Point;
    EXPECT_EQ(vesk::gis::measures::distanceTo(noParts, 0, 0), largest);
    noParts.parts.push_back({});
    EXPECT_EQ(vesk::gis::measures::distanceTo(noParts, 0, 0), largest);
    Geometry points;
    points.kind = GeometryKind::Point;
    // The nearer coordinate comes second, so the result must be a minimum over the whole part and
    // not the distance to its first entry.
    points.parts = {{{0, 0.01}, {0, 0.001}}};
    EXPECT_NEAR(vesk::gis::measures::distanceTo(points, 0, 0), 111.19508023353292, 1e-9);
    // A line with a lone coordinate part measures to that coordinate too.
    EXPECT_NEAR(vesk::gis::measures::distanceTo(lineOf({{{0, 1}, {1, 1}}, {{0, 0.002}}}), 0, 0), 222.39016046706584, 1e-9);
    EXPECT_EQ(vesk::gis::measures::distanceTo(Geometry{}, 0, 0), largest);
}

TEST(Measures, DestinationPointWrapsAndCircleStartsNorth)
{
    const Coord east = vesk::gis::measures::destinationPoint(0, 0, 90, 111195.08023353292);
    EXPECT_NEAR(east.lon, 1.0, 1e-12);
    EXPECT_NEAR(east.lat, 0.0, 1e-12);
    EXPECT_TRUE(std::isnan(east.alt));
    // One degree past 179.5 is 180.5, which wraps to -179.5; going west from -179.5 wraps the
    // other way. Longitudes that leave the range would spoil comparisons with bounds.
    EXPECT_NEAR(vesk::gis::measures::destinationPoint(179.5, 0, 90, 111195.08023353292).lon, -179.5, 1e-9);
    EXPECT_NEAR(vesk::gis::measures::destinationPoint(-179.5, 0, 270, 111195.08023353292).lon, 179.5, 1e-9);
    // Longitudes far outside the range and non-finite input end, never loop.
    EXPECT_TRUE(std::isfinite(vesk::gis::measures::destinationPoint(1e300, 0, 90, 1000).lat));
    EXPECT_TRUE(std::isnan(vesk::gis::measures::destinationPoint(std::nan(""), 0, 90, 1000).lon));
    // Three segments are raised to eight. The result is an open ring of eight coordinates, without
    // the closing one that rangeRings adds.
    const auto ring = vesk::gis::measures::circle(10, 50, 1000, 3);
    ASSERT_EQ(ring.size(), 8u);
    EXPECT_NEAR(ring[0].lon, 10.0, 1e-12);
    EXPECT_GT(ring[0].lat, 50.0);
    // Eight coordinates are 45° apart, so index 2 has bearing 90.
    EXPECT_GT(ring[2].lon, 10.0); // clockwise: east after north
    for (const Coord &c : ring)
        EXPECT_NEAR(vesk::gis::measures::haversineDistance({10, 50}, c), 1000.0, 1e-6);
}

TEST(Measures, MeasureFieldsByKindAndUnits)
{
    FeatureSet points;
    points.name = "P";
    points.kind = GeometryKind::Point;
    points.fields = {{"name", FieldType::Text}};
    // The second feature has neither values nor geometry. It must still come back with three
    // values, so that the columns line up for the whole layer.
    points.features = {feature(7, makePoint(3, 4), {Value(std::string("a"))}), feature(8, Geometry{})};
    const FeatureSet p = vesk::gis::measures::addMeasureFields(points, true);
    ASSERT_EQ(p.fields.size(), 3u);
    EXPECT_EQ(p.fields[1].name, "x_lon");
    EXPECT_EQ(p.fields[2].name, "y_lat");
    EXPECT_EQ(p.name, "P");
    EXPECT_EQ(std::get<double>(p.features[0].values[1]), 3.0);
    ASSERT_EQ(p.features[1].values.size(), 3u);
    EXPECT_TRUE(isNull(p.features[1].values[1])); // no centroid: left null

    // A square of 2,500,000 m² made in local metres at the equator.
    const double side = 1581.1388300841897 / 111195.08023353292;
    FeatureSet areas;
    areas.name = "A";
    areas.kind = GeometryKind::Polygon;
    areas.fields = {{"X_LON", FieldType::Text}};
    areas.features = {feature(1, polygon({{{0, 0}, {side, 0}, {side, side}, {0, side}}}), {Value(std::string("old"))})};
    // Passing false selects acres and miles. Since X_LON already exists at index 0, it is filled
    // where it stands, and the new fields follow in the order area, perimeter, y_lat.
    const FeatureSet imperial = vesk::gis::measures::addMeasureFields(areas, false);
    ASSERT_EQ(imperial.fields.size(), 4u);
    EXPECT_EQ(imperial.fields[0].name, "X_LON"); // reused in place, whatever its case
    EXPECT_EQ(imperial.fields[1].name, "area_acres");
    EXPECT_EQ(imperial.fields[2].name, "perim_mi");
    EXPECT_EQ(imperial.fields[3].name, "y_lat");
    const double area = vesk::gis::measures::polygonArea(areas.features[0].geometry);
    EXPECT_NEAR(std::get<double>(imperial.features[0].values[1]), area * 0.0002471053814671653, 1e-9);
    EXPECT_NEAR(std::get<double>(imperial.features[0].values[1]), 617.76, 2.0);
    EXPECT_TRUE(std::holds_alternative<double>(imperial.features[0].values[0])); // text replaced by a Double
    // The same input is measured again in metric units. This works because the first call left the
    // layer as it was and returned a new one.
    const FeatureSet metric = vesk::gis::measures::addMeasureFields(areas, true);
    EXPECT_EQ(metric.fields[1].name, "area_km2");
    EXPECT_NEAR(std::get<double>(metric.features[0].values[1]), area * 1e-6, 1e-12);

    FeatureSet lines;
    lines.kind = GeometryKind::Line;
    lines.features = {feature(1, lineOf({{{0, 0}, {0, 1}}}))};
    // The layer has no fields of its own, so the length comes first: one degree divided by
    // 1609.344 m is about 69.09 miles.
    const FeatureSet l = vesk::gis::measures::addMeasureFields(lines, false);
    EXPECT_EQ(l.fields[0].name, "length_mi");
    EXPECT_NEAR(std::get<double>(l.features[0].values[0]), 111195.08023353292 / 1609.344, 1e-9);
}

TEST(Conversions, EnvelopesCentroidsAndEmptyFeatures)
{
    FeatureSet layer;
    layer.name = "L";
    layer.kind = GeometryKind::Polygon;
    layer.fields = {{"v", FieldType::Integer}};
    // The layer mixes kinds and holds one empty feature. Both conversions drop that feature and
    // keep the ids of the rest, so index 2 of the result is id 13 and positions no longer match
    // the input.
    layer.features = {feature(10, polygon({unitSquare}), {Value(int64_t(1))}),
                      feature(11, lineOf({{{0, 0}, {2, 0}}}), {Value(int64_t(2))}), feature(12, Geometry{}),
                      feature(13, makePoint(5, 6))};
    const FeatureSet env = vesk::geoprocessing::envelopes(layer);
    EXPECT_EQ(env.kind, GeometryKind::Polygon);
    EXPECT_EQ(env.fields.size(), 1u);
    ASSERT_EQ(env.features.size(), 3u);
    EXPECT_EQ(env.features[2].id, 13);
    // The envelope of a point still has four corners, all equal, so code reading the ring can
    // count on its shape even though the area is 0.
    const auto &pointBox = env.features[2].geometry.polygons[0][0];
    ASSERT_EQ(pointBox.size(), 4u);
    for (const Coord &c : pointBox)
        EXPECT_TRUE(c.lon == 5 && c.lat == 6);
    // This line runs along the equator, so its box has width but no height; corner 1 is the one at
    // the greatest longitude and the lowest latitude.
    const auto &box = env.features[1].geometry.polygons[0][0];
    EXPECT_TRUE(box[1].lon == 2 && box[1].lat == 0); // counter-clockwise from (minX, minY)

    const FeatureSet cen = vesk::geoprocessing::centroids(layer);
    EXPECT_EQ(cen.name, "L centroids");
    ASSERT_EQ(cen.features.size(), 3u);
    EXPECT_EQ(cen.features[0].id, 10);
    EXPECT_EQ(cen.features[1].id, 11);
    // The centroid of the line from 0 to 2 is its midpoint. Attributes travel with the feature,
    // which the value 2 below confirms.
    EXPECT_NEAR(cen.features[1].geometry.parts[0][0].lon, 1.0, 1e-12);
    EXPECT_EQ(std::get<int64_t>(cen.features[1].values[0]), 2);
}

TEST(Conversions, LinesToPolygonsAndPolygonsToLines)
{
    FeatureSet lines;
    lines.name = "L";
    lines.kind = GeometryKind::Line;
    // A part needs three coordinates to become a polygon. Feature 1 has none that qualifies and
    // disappears; feature 2 loses its second part but keeps its id. The new ring is not closed by
    // a repeated coordinate, so its size stays 3.
    lines.features = {feature(1, lineOf({{{0, 0}, {1, 1}}})), feature(2, lineOf({{{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 6}}}))};
    const FeatureSet polys = vesk::geoprocessing::linesToPolygons(lines);
    EXPECT_EQ(polys.name, "L polygons");
    ASSERT_EQ(polys.features.size(), 1u);
    EXPECT_EQ(polys.features[0].id, 2);
    ASSERT_EQ(polys.features[0].geometry.polygons.size(), 1u);
    EXPECT_EQ(polys.features[0].geometry.polygons[0][0].size(), 3u);

    FeatureSet areas;
    areas.name = "A";
    areas.kind = GeometryKind::Polygon;
    areas.features = {feature(4, polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {2, 1}, {2, 2}}}))};
    // Outer ring and hole become separate parts of one line feature. Lines have no implied closing
    // edge, so the first coordinate is repeated: 4 becomes 5 and 3 becomes 4.
    const FeatureSet outlines = vesk::geoprocessing::polygonsToLines(areas);
    ASSERT_EQ(outlines.features.size(), 1u);
    const auto &parts = outlines.features[0].geometry.parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 5u);
    EXPECT_EQ(parts[1].size(), 4u);
    EXPECT_TRUE(parts[1].back().lon == 1 && parts[1].back().lat == 1);
    EXPECT_EQ(outlines.kind, GeometryKind::Line);
}

TEST(Conversions, DensifyAddsEvenlySpacedVertices)
{
    const Geometry line = lineOf({{{0, 0, 7}, {0.009, 0, 9}}});
    // 0.009° is about 1000.8 m, and divided by 300 that rounds up to 4 pieces of about 250 m. The
    // step is thus an upper limit on spacing, not the spacing itself.
    const Geometry dense = vesk::geoprocessing::densify(line, 300);
    const auto &part = dense.parts[0];
    const std::vector<double> expected{0, 0.00225, 0.0045, 0.00675, 0.009};
    ASSERT_EQ(part.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(part[i].lon, expected[i], 1e-15);
    EXPECT_TRUE(std::isnan(part[0].alt)); // input vertices lose their altitude …
    EXPECT_EQ(part.back().alt, 9);        // … except the last of an open line

    struct Case {
        std::vector<Coord> coords;
        double step;
    };
    // A step that is zero, negative or NaN, or a path with a single coordinate, returns the input
    // unchanged. The altitude survives here, whereas a real densify run would drop it from the
    // first vertex.
    for (const Case &c : {Case{{{0, 0, 1}, {0.009, 0, 2}}, 0}, Case{{{0, 0, 1}}, 100},
                          Case{{{0, 0, 1}, {0.009, 0, 2}}, std::nan("")}, Case{{{0, 0, 1}, {1, 0, 2}}, -5}}) {
        const auto out = vesk::geoprocessing::densifyPath(c.coords, c.step, false);
        ASSERT_EQ(out.size(), c.coords.size());
        EXPECT_EQ(out[0].alt, 1);
    }
    // The step is longer than the edges, so no vertex is added, yet the altitudes still go. A ring
    // has no open end, so even its last vertex loses its altitude.
    const auto triangle = vesk::geoprocessing::densify(polygon({{{0, 0, 1}, {0.001, 0, 1}, {0, 0.001, 1}}}), 1e6);
    ASSERT_EQ(triangle.polygons[0][0].size(), 3u);
    EXPECT_TRUE(std::isnan(triangle.polygons[0][0][2].alt));
    // A tiny step on a long edge is capped at 100000 pieces.
    EXPECT_EQ(vesk::geoprocessing::densifyPath({{0, 0}, {10, 0}}, 1e-6, false).size(), 100001u);
}

TEST(Predicates, SegmentCrossingAndEdgeLists)
{
    struct Case {
        Coord p1, p2, q1, q2;
        bool crosses;
    };
    // Touching at an end counts as crossing, but lying along the same line does not, even where
    // the segments overlap. Callers that care about shared stretches must test for them
    // separately.
    const Case cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},  // an X
        {{0, 0}, {2, 0}, {1, 0}, {1, 1}, true},  // a T touching
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false}, // collinear overlap
        {{0, 0}, {1, 0}, {2, 1}, {3, 1}, false}, // apart
        {{0, 0}, {1, 1}, {1, 1}, {2, 0}, true},  // ends meet
    };
    for (const Case &c : cases)
        EXPECT_EQ(vesk::gis::measures::segmentsIntersect(c.p1, c.p2, c.q1, c.q2), c.crosses);

    // An open line of three coordinates has two edges, while an unclosed triangle has three
    // because the ring's closing edge is added. Points have none, so edge tests cannot find them.
    EXPECT_EQ(vesk::gis::measures::segmentsOf(lineOf({{{0, 0}, {1, 0}, {2, 0}}})).size(), 2u);
    EXPECT_EQ(vesk::gis::measures::segmentsOf(polygon({{{0, 0}, {1, 0}, {0, 1}}})).size(), 3u);
    EXPECT_TRUE(vesk::gis::measures::segmentsOf(makePoint(1, 1)).empty());
    // A geometry of kind Polygon without polygons contains nothing.
    Geometry hollow;
    // The kind alone does not promise that a polygon is present, so the list must be checked
    // before its first entry is read.
    hollow.kind = GeometryKind::Polygon;
    EXPECT_FALSE(vesk::gis::measures::containsPoint(hollow, 0, 0));
}

TEST(Predicates, GeometriesIntersectByContainmentAndCrossing)
{
    const Geometry square = polygon({unitSquare});
    const Geometry inner = polygon({{{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}}});
    struct Case {
        const char *what;
        Geometry a, b;
        bool meets;
    };
    // The predicate looks for crossing edges and for one geometry inside the other. A point has no
    // edges and a line has no inside, so the first two rows are false although the geometries
    // touch. In the nested polygons no edges cross, so containment has to be tried both ways
    // round; the swapped row covers the second direction.
    const Case cases[] = {
        {"point on its line", makePoint(0.5, 0), lineOf({{{0, 0}, {1, 0}}}), false},
        {"two equal points", makePoint(1, 1), makePoint(1, 1), false},
        {"point inside", makePoint(0.5, 0.5), square, true},
        {"polygon inside", inner, square, true},
        {"polygon around", square, inner, true},
        {"crossing lines", lineOf({{{0, 0}, {2, 2}}}), lineOf({{{0, 2}, {2, 0}}}), true},
        {"far boxes", square, polygon({{{10, 10}, {11, 10}, {11, 11}}}), false},
        {"empty", Geometry{}, square, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vesk::gis::measures::geometriesIntersect(c.a, c.b), c.meets) << c.what;
}
