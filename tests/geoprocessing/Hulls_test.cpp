// Convex and concave hulls, Delaunay triangles and Thiessen polygons.
#include "geoprocessing/engine/Hulls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <ogr_geometry.h>

#include "gis/OgrGeometry.h"
#include "gis/measures/PlanarPredicates.h"
#include "tests/geoprocessing/OverlayFixtures.h"

using namespace vesk::gis;
using namespace vesk::test::overlay;

namespace {

// Exact text compared in both modes of convexHull: over a whole layer whose points are too few,
// collinear or missing, and per feature when not one feature yields a hull with area.
const std::string hullError = "the hull encloses no area; it needs at least three points not in a line";

// Builds a point layer with one feature per coordinate, named p1, p2 and so on in the order given.
// The Thiessen tests read these names back to tell which input point a cell came from, so the
// naming must keep following the input order.
FeatureSet pointLayer(std::vector<Coord> coords)
{
    FeatureSet set = layer("pts", GeometryKind::Point, {{"name", FieldType::Text}}, {});
    int64_t id = 1;
    for (const Coord &c : coords)
        set.features.push_back(feature(id, makePoint(c.lon, c.lat), {std::string("p") + std::to_string(id++)}));
    return set;
}

} // namespace

// The last argument of convexHull picks the mode. With false the layer gives one feature with a
// new id and a single count field; with true each feature gets its own hull and keeps its id,
// fields and values.
TEST(ConvexHull, OverTheLayerAndPerFeature)
{
    const vesk::geoprocessing::OpResult triangle = vesk::geoprocessing::convexHull(pointLayer({{0, 0}, {1, 0}, {0, 1}}), false);
    ASSERT_TRUE(triangle.value()) << triangle.error();
    EXPECT_EQ(triangle.value()->name, "pts hull");
    EXPECT_EQ(fieldNames(*triangle.value()), (std::vector<std::string>{"count"}));
    ASSERT_EQ(triangle.value()->features.size(), 1u);
    EXPECT_EQ(triangle.value()->features[0].id, 1);
    EXPECT_EQ(triangle.value()->features[0].values, std::vector<Value>{int64_t{3}});
    // Half of base 1 times height 1.
    EXPECT_NEAR(planarArea(triangle.value()->features[0].geometry), 0.5, 1e-12);

    // Two points span only a segment, three on a diagonal do the same, and an empty layer spans
    // nothing. Each must end in the error with no value set.
    const vesk::geoprocessing::OpResult two = vesk::geoprocessing::convexHull(pointLayer({{0, 0}, {1, 0}}), false);
    EXPECT_EQ(two.error(), hullError);
    EXPECT_FALSE(two.value());
    EXPECT_EQ(vesk::geoprocessing::convexHull(pointLayer({{0, 0}, {1, 1}, {2, 2}}), false).error(), hullError);
    EXPECT_EQ(vesk::geoprocessing::convexHull(pointLayer({}), false).error(), hullError);

    // Five features, one without geometry: still counted.
    FeatureSet five = pointLayer({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    // The count is of features, not of points that shaped the hull: four corners plus this empty
    // one give 5, while the area stays 4 * 4 = 16.
    five.features.push_back(feature(9, emptyOf(GeometryKind::Point)));
    const vesk::geoprocessing::OpResult all = vesk::geoprocessing::convexHull(five, false);
    ASSERT_TRUE(all.value());
    EXPECT_EQ(all.value()->features[0].values, std::vector<Value>{int64_t{5}});
    EXPECT_NEAR(planarArea(all.value()->features[0].geometry), 16.0, 1e-12);

    // The same three points gave a triangle over the layer. Taken one by one each hull has no
    // area, so nothing is left to return and the call fails rather than giving an empty layer.
    EXPECT_EQ(vesk::geoprocessing::convexHull(pointLayer({{0, 0}, {1, 0}, {0, 1}}), true).error(), hullError)
        << "each hull is a point";

    // Ids 11 and 12 don't start at 1, so the checks below can tell kept ids from renumbered ones.
    // The first feature is a 2 by 2 square, hence the area of 4.
    FeatureSet multi = layer("m", GeometryKind::Point, {{"k", FieldType::Integer}},
                             {feature(11, points({{0, 0}, {2, 0}, {2, 2}, {0, 2}}), {int64_t{1}}),
                              feature(12, points({{5, 5}, {6, 5}, {6, 7}, {5, 6}}), {int64_t{2}})});
    const vesk::geoprocessing::OpResult each = vesk::geoprocessing::convexHull(multi, true);
    ASSERT_TRUE(each.value()) << each.error();
    EXPECT_EQ(fieldNames(*each.value()), (std::vector<std::string>{"k"}));
    EXPECT_EQ(ids(*each.value()), (std::vector<int64_t>{11, 12}));
    EXPECT_EQ(each.value()->features[1].values, std::vector<Value>{int64_t{2}});
    EXPECT_NEAR(planarArea(each.value()->features[0].geometry), 4.0, 1e-12);
}

// A hull per polygon feature is OGR's convex hull of the feature's OGR
// form, read back as a polygon, coordinate for coordinate and in the same
// order: rings to close and already closed, holes, collinear and repeated
// vertices, positions that are not numbers, rings too short to count, a
// polygon that is only a line, and random blobs.
TEST(ConvexHull, PerPolygonAsOgrsHullOfTheSamePolygon)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Rings = std::vector<std::vector<Coord>>;
    // The name is used only for the trace of a failing case; the rings go into the polygon as
    // written, outer ring first.
    struct Case {
        const char *name;
        Rings rings;
    };
    std::vector<Case> cases = {
        {"open square", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}},
        {"closed square", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}},
        {"dent and collinear vertices", {{{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}}}},
        {"repeated vertices", {{{0, 0}, {0, 0}, {3, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 3}}}},
        {"hole", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}}},
        {"not numbers", {{{0, 0}, {nan, 1}, {5, 0}, {5, 5}, {1, nan}, {0, 5}}}},
        {"outer ring too short, hole taken as the outline", {{{0, 0}, {nan, 0}, {1, 1}}, {{2, 2}, {6, 2}, {6, 6}, {2, 6}}}},
        {"every ring too short", {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}},
        {"a line", {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}},
        {"a ring of three coordinates closed", {{{0, 0}, {1, 0}, {0, 0}}}},
        {"far from zero", {{{1e7 + 0.1, 5e6}, {1e7 + 0.3, 5e6 + 0.2}, {1e7 - 0.2, 5e6 + 0.4}, {1e7 + 0.05, 5e6 + 0.1}}}},
    };
    // A fixed seed makes the blobs repeat from run to run, so a failure can be reproduced.
    std::mt19937 rng(5);
    // Centres lie within 170 in x and, after halving, within 85 in y. With a radius of at most 1
    // the blobs stay inside the range of longitudes and latitudes.
    std::uniform_real_distribution<double> wobble(0.3, 1.0), place(-170, 170);
    for (int k = 0; k < 40; ++k) {
        std::vector<Coord> ring;
        const double x = place(rng), y = place(rng) / 2;
        // Runs from 5 to 34 corners: k = 29 gives 34, and k = 30 starts again at 5.
        const int corners = 5 + k % 30;
        // The two coordinates of a corner are scaled by separate random factors, which dents the
        // outline so that some vertices can fall inside the hull. The ring is left open, without
        // repeating its first corner.
        for (int i = 0; i < corners; ++i)
            ring.push_back(
                {x + wobble(rng) * std::cos(2 * M_PI * i / corners), y + wobble(rng) * std::sin(2 * M_PI * i / corners)});
        cases.push_back({"blob", {ring}});
    }
    FeatureSet set = layer("p", GeometryKind::Polygon, {{"k", FieldType::Integer}}, {});
    // Id i + 1 and value i tie each result back to its case, even when earlier cases have been
    // dropped from the output.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Feature f;
        f.id = int64_t(i) + 1;
        f.values = {int64_t(i)};
        f.geometry.kind = GeometryKind::Polygon;
        // The rings are stored directly, so unclosed rings and NaN positions reach both the hull
        // under test and the OGR conversion unchanged.
        f.geometry.polygons.push_back(cases[i].rings);
        set.features.push_back(std::move(f));
    }
    const vesk::geoprocessing::OpResult each = vesk::geoprocessing::convexHull(set, true);
    ASSERT_TRUE(each.value()) << each.error();
    // Index of the next result not yet matched. Dropped cases leave no placeholder in the output,
    // so it moves on only when a hull is expected, and the results must keep the input order.
    std::size_t next = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The conversion may give null, for which no hull is asked; the expected geometry is then
        // empty, just as when OGR's hull doesn't come back as a polygon.
        const std::unique_ptr<OGRGeometry> ogr = toOgr(set.features[i].geometry);
        const std::unique_ptr<OGRGeometry> hull(ogr ? ogr->ConvexHull() : nullptr);
        const Geometry expected = hull ? fromOgr(hull.get(), GeometryKind::Polygon) : Geometry{};
        if (expected.isEmpty()) {
            // A dropped case shows either as the end of the results or as a next feature with
            // another id. The index stays put so that the next case is compared with that same
            // feature.
            EXPECT_TRUE(next == each.value()->features.size() || each.value()->features[next].id != set.features[i].id);
            continue;
        }
        // Stops the test before the index below could run past the end.
        ASSERT_LT(next, each.value()->features.size());
        const Feature &got = each.value()->features[next++];
        EXPECT_EQ(got.id, set.features[i].id);
        EXPECT_EQ(got.values, set.features[i].values);
        ASSERT_EQ(got.geometry.polygons.size(), 1u);
        ASSERT_EQ(got.geometry.polygons[0].size(), expected.polygons[0].size());
        const std::vector<Coord> &a = got.geometry.polygons[0][0], &b = expected.polygons[0][0];
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t j = 0; j < a.size(); ++j) {
            // Compared exactly, without a tolerance, so start vertex, direction and closing point
            // must agree too. A NaN longitude or latitude in the hull would fail here, since NaN
            // equals nothing.
            EXPECT_EQ(a[j].lon, b[j].lon) << j;
            EXPECT_EQ(a[j].lat, b[j].lat) << j;
            // NaN is not equal to itself, so only whether the altitude is NaN can be compared.
            EXPECT_EQ(std::isnan(a[j].alt), std::isnan(b[j].alt)) << j;
        }
    }
    // No result may be left over after the last case.
    EXPECT_EQ(next, each.value()->features.size());
    // There are 11 written cases and 40 blobs, 51 together, so at least 47 must give a hull.
    // Without this bound, the loop would also pass if both sides dropped nearly everything.
    EXPECT_GT(next, cases.size() - 5); // only the degenerate cases are dropped
}

TEST(ConcaveHull, RatioClampAndPointCount)
{
    // An L of points: the concave hull at 0 follows the notch, at 1 it is convex.
    std::vector<Coord> l;
    // Keeps 16 of the 25 grid points, leaving out the 3 by 3 block where x and y are both at least
    // 2. The convex outline cuts across that notch from (4, 1) to (1, 4), giving an area of 16 -
    // 4.5 = 11.5.
    for (int x = 0; x <= 4; ++x)
        for (int y = 0; y <= 4; ++y)
            if (x <= 1 || y <= 1)
                l.push_back({double(x), double(y)});
    const FeatureSet set = pointLayer(l);
    const vesk::geoprocessing::OpResult convex = vesk::geoprocessing::concaveHull(set, 1);
    ASSERT_TRUE(convex.value()) << convex.error();
    EXPECT_EQ(convex.value()->name, "pts concave hull");
    EXPECT_EQ(fieldNames(*convex.value()), (std::vector<std::string>{"points"}));
    EXPECT_EQ(convex.value()->features[0].values, std::vector<Value>{int64_t(l.size())});
    // At ratio 1 the area must match that of convexHull on the same layer, so the two operations
    // check each other.
    EXPECT_NEAR(planarArea(convex.value()->features[0].geometry),
                planarArea(vesk::geoprocessing::convexHull(set, false).value()->features[0].geometry), 1e-12);
    // Ratio 0 is the tightest outline; its area is kept as the reference for the clamping check
    // below.
    const double tight = planarArea(vesk::geoprocessing::concaveHull(set, 0).value()->features[0].geometry);
    EXPECT_LT(tight, planarArea(convex.value()->features[0].geometry));
    // Ratios outside 0 to 1 are clamped rather than refused: -3 acts as 0, and 7 as 1.
    EXPECT_NEAR(planarArea(vesk::geoprocessing::concaveHull(set, -3).value()->features[0].geometry), tight, 1e-12);
    EXPECT_NEAR(planarArea(vesk::geoprocessing::concaveHull(set, 7).value()->features[0].geometry),
                planarArea(convex.value()->features[0].geometry), 1e-12);

    // A square stored with its first coordinate repeated counts five points.
    const FeatureSet square =
        layer("sq", GeometryKind::Polygon, {}, {feature(1, makePolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}))});
    const vesk::geoprocessing::OpResult fromSquare = vesk::geoprocessing::concaveHull(square, 0.5);
    ASSERT_TRUE(fromSquare.value()) << fromSquare.error();
    // Unlike the count of convexHull, which is of features, this field counts stored coordinates,
    // so one feature gives 5 here.
    EXPECT_EQ(fromSquare.value()->features[0].values, std::vector<Value>{int64_t{5}});

    // Too few points fail with a message of their own, not the one convexHull uses.
    EXPECT_EQ(vesk::geoprocessing::concaveHull(pointLayer({{0, 0}, {1, 1}}), 0.5).error(),
              "no hull could be drawn around these features");
    EXPECT_EQ(vesk::geoprocessing::concaveHull(pointLayer({}), 0.5).error(), "no hull could be drawn around these features");
}

TEST(Triangulate, SquaresLinesAndWrongKinds)
{
    // The four corners lie on one circle, so either diagonal is a valid Delaunay split. The checks
    // therefore look at the number of triangles and their total area, not at which corners each
    // one has.
    const vesk::geoprocessing::OpResult square = vesk::geoprocessing::triangulate(pointLayer({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    ASSERT_TRUE(square.value()) << square.error();
    EXPECT_EQ(square.value()->name, "pts triangles");
    EXPECT_EQ(fieldNames(*square.value()), (std::vector<std::string>{"triangle"}));
    EXPECT_EQ(ids(*square.value()), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(square.value()->features[1].values, std::vector<Value>{int64_t{2}});
    EXPECT_NEAR(planarArea(*square.value()), 1.0, 1e-12);
    for (const Feature &f : square.value()->features)
        EXPECT_EQ(f.geometry.polygons.size(), 1u);

    EXPECT_EQ(vesk::geoprocessing::triangulate(pointLayer({{0, 0}, {1, 1}, {2, 2}})).error(),
              "triangulation needs at least three points not in a line");
    // Three points, but only two different ones: repeats don't help to reach the minimum.
    EXPECT_EQ(vesk::geoprocessing::triangulate(pointLayer({{0, 0}, {0, 0}, {1, 1}})).error(),
              "triangulation needs at least three points not in a line");
    // These vertices would form a triangle as points, so it is the layer's kind that is refused
    // here and not their position.
    const FeatureSet lineLayer = layer("l", GeometryKind::Line, {}, {feature(1, lines({{{0, 0}, {1, 0}, {0, 1}}}))});
    EXPECT_EQ(vesk::geoprocessing::triangulate(lineLayer).error(), "triangulation needs a point layer");

    // A multi-point feature gives all its points.
    const FeatureSet multi = layer("m", GeometryKind::Point, {}, {feature(1, points({{0, 0}, {2, 0}, {1, 2}}))});
    EXPECT_EQ(vesk::geoprocessing::triangulate(multi).value()->features.size(), 1u);
}

TEST(Thiessen, CellsFramesAndOwners)
{
    // The points span 0 to 2 both ways and the frame adds a tenth of that, 0.2, on each side. The
    // cells' areas must then add up to 2.4 * 2.4 = 5.76.
    const vesk::geoprocessing::OpResult three = vesk::geoprocessing::thiessenPolygons(pointLayer({{0, 0}, {2, 0}, {1, 2}}));
    ASSERT_TRUE(three.value()) << three.error();
    EXPECT_EQ(three.value()->name, "pts Thiessen");
    EXPECT_EQ(fieldNames(*three.value()), (std::vector<std::string>{"name"}));
    EXPECT_EQ(ids(*three.value()), (std::vector<int64_t>{1, 2, 3}));
    // The frame is (-0.2, -0.2) to (2.2, 2.2); the cells cover it.
    EXPECT_NEAR(planarArea(*three.value()), 2.4 * 2.4, 1e-9);
    const Coord sites[] = {{0, 0}, {2, 0}, {1, 2}};
    for (const Feature &f : three.value()->features) {
        const auto &name = std::get<vesk::gis::Text>(f.values.at(0));
        // The digit in the name gives the site: "p2" leads to index 1, the point (2, 0). This
        // works only while names have a single digit.
        const Coord site = sites[name[1] - '1'];
        // The probe lies 0.01 above the site and slightly towards x = 1, such as (1.99, 0.01) for
        // (2, 0). It is still nearest to its own site and inside the frame, so a cell carrying
        // another point's name would fail.
        EXPECT_TRUE(vesk::gis::measures::containsPoint(f.geometry, site.lon + 0.01 * (1 - site.lon), site.lat + 0.01)) << name;
    }

    // Points in a column have no width to take a tenth of, yet the frame still reaches 0.001 to
    // each side so that the cells have area. The height of 1 is widened by 0.1 as usual.
    const vesk::geoprocessing::OpResult column = vesk::geoprocessing::thiessenPolygons(pointLayer({{0, 0}, {0, 1}}));
    ASSERT_TRUE(column.value());
    ASSERT_EQ(column.value()->features.size(), 2u);
    const Bounds box = column.value()->bounds();
    EXPECT_NEAR(box.minX, -0.001, 1e-12);
    EXPECT_NEAR(box.maxX, 0.001, 1e-12);
    EXPECT_NEAR(box.minY, -0.1, 1e-12);
    EXPECT_NEAR(box.maxY, 1.1, 1e-12);
    for (const Feature &f : column.value()->features) {
        const Bounds cell = boundsOf(f.geometry);
        // The border between the cells is halfway between the points, at y = 0.5: the top of the
        // lower cell and the bottom of the upper one.
        EXPECT_TRUE(std::fabs(cell.minY - 0.5) < 1e-12 || std::fabs(cell.maxY - 0.5) < 1e-12);
    }

    EXPECT_EQ(vesk::geoprocessing::thiessenPolygons(pointLayer({{0, 0}})).error(), "Thiessen polygons need at least two points");
    EXPECT_EQ(vesk::geoprocessing::thiessenPolygons(pointLayer({})).error(), "Thiessen polygons need at least two points");
    const FeatureSet lineLayer = layer("l", GeometryKind::Line, {}, {feature(1, lines({{{0, 0}, {1, 0}}}))});
    EXPECT_EQ(vesk::geoprocessing::thiessenPolygons(lineLayer).error(), "Thiessen polygons need a point layer");
}

TEST(Thiessen, MultiPointsAndCoincidentPoints)
{
    // One feature with three points gives three cells, each with a copy of its values. Keeping id
    // 40 would repeat it, so the cells are numbered from 1.
    const FeatureSet multi = layer("m", GeometryKind::Point, {{"k", FieldType::Integer}},
                                   {feature(40, points({{0, 0}, {2, 0}, {1, 2}}), {int64_t{7}})});
    const vesk::geoprocessing::OpResult cells = vesk::geoprocessing::thiessenPolygons(multi);
    ASSERT_TRUE(cells.value()) << cells.error();
    ASSERT_EQ(cells.value()->features.size(), 3u);
    for (const Feature &f : cells.value()->features)
        EXPECT_EQ(f.values, std::vector<Value>{int64_t{7}});
    EXPECT_EQ(ids(*cells.value()), (std::vector<int64_t>{1, 2, 3})) << "ids are new";

    // The repeated point (1, 1) belongs to both p2 and p3 but makes a single site, so three
    // features give two cells.
    const vesk::geoprocessing::OpResult shared = vesk::geoprocessing::thiessenPolygons(pointLayer({{5, 5}, {1, 1}, {1, 1}}));
    ASSERT_TRUE(shared.value());
    ASSERT_EQ(shared.value()->features.size(), 2u);
    for (const Feature &f : shared.value()->features) {
        // The probe is just beside the shared site and so falls in its cell, which must carry p2
        // and not p3.
        if (vesk::gis::measures::containsPoint(f.geometry, 1.01, 1.01))
            EXPECT_EQ(f.values, std::vector<Value>{std::string("p2")}) << "the earlier feature gives its values";
    }

    // Coordinates that are no numbers are no sites.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN point is skipped without failing the whole call, and the two that remain are just
    // enough for cells.
    const vesk::geoprocessing::OpResult odd = vesk::geoprocessing::thiessenPolygons(pointLayer({{nan, 0}, {0, 0}, {1, 1}}));
    ASSERT_TRUE(odd.value()) << odd.error();
    EXPECT_EQ(odd.value()->features.size(), 2u);
    // Dropping the NaN point leaves three corners, hence one triangle.
    EXPECT_EQ(vesk::geoprocessing::triangulate(pointLayer({{nan, 0}, {0, 0}, {1, 1}, {1, 0}})).value()->features.size(), 1u);
    // The hull of a layer with such a coordinate is either refused or a layer, never both.
    const vesk::geoprocessing::OpResult hull =
        vesk::geoprocessing::convexHull(pointLayer({{nan, 0}, {0, 0}, {1, 1}, {1, 0}}), false);
    EXPECT_NE(hull.value().has_value(), !hull.error().empty());
}
