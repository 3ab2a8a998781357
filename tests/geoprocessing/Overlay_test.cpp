// Clip, erase, intersect, union and spatial join of two layers, and the
// helpers they share.
#include "geoprocessing/engine/Overlay.h"
#include "geoprocessing/engine/OverlayHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "tests/geoprocessing/OverlayFixtures.h"

using namespace vesk::gis;
using namespace vesk::test::overlay;

namespace {

// Runs the overlay operations and their helpers on small layers whose coordinates are chosen so
// that results can be worked out by hand. A test builds its layers with the fixtures, makes the
// call, and reads either the layer behind value() or the message from error(). Geometry is checked
// through feature counts, ids, planar area or length, mostly with a small tolerance, and in one
// test against OGR's own repair of the same ring. The helper tests come first, since the rules on
// field names, polygon layers and validity they pin down show up again in the results of the
// operations.
const Field nameText{"name", FieldType::Text};

// Gives the polygon layers one text field, "name", so two of them joined together have a name
// clash. The features are taken by value and moved on into the layer.
FeatureSet squareLayer(const std::string &name, std::vector<Feature> features)
{
    return layer(name, GeometryKind::Polygon, {nameText}, std::move(features));
}

// Adds planar distances between neighbouring positions, in degrees and not metres. Each part is
// measured by itself, so the gap between two parts adds nothing: a road cut into two pieces of 5
// degrees gives 10, however far apart they lie. A part of no or one position adds 0.
double lineLengthDegrees(const Geometry &g)
{
    double sum = 0;
    for (const auto &part : g.parts)
        for (std::size_t i = 1; i < part.size(); ++i)
            sum += std::hypot(part[i].lon - part[i - 1].lon, part[i].lat - part[i - 1].lat);
    return sum;
}

} // namespace

TEST(OverlayHelpers, EmptyLikeAndLowerKind)
{
    // The source gets ten features so that the empty result below shows they were left behind,
    // while name and kind come from the arguments and the fields from the source.
    FeatureSet source = layer("src", GeometryKind::Point, {{"a", FieldType::Text}, {"b", FieldType::Double}}, {});
    for (int i = 0; i < 10; ++i)
        source.features.push_back(feature(i, makePoint(i, i)));
    const FeatureSet made = vesk::geoprocessing::emptyLike(source, GeometryKind::Polygon, "x clipped");
    EXPECT_EQ(made.name, "x clipped");
    EXPECT_EQ(made.kind, GeometryKind::Polygon);
    EXPECT_EQ(fieldNames(made), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(made.fields[1].type, FieldType::Double);
    EXPECT_TRUE(made.features.empty());

    using K = GeometryKind;
    // Of two kinds with geometry, the one of lower dimension is expected, whichever comes first:
    // polygon with point gives point, line with polygon gives line. None does not count as lowest;
    // it yields to the other kind, and comes back only from two Nones.
    const struct {
        K a, b, lower;
    } cases[] = {{K::Polygon, K::Point, K::Point}, {K::Line, K::Polygon, K::Line}, {K::Point, K::Point, K::Point},
                 {K::None, K::Line, K::Line},      {K::Line, K::None, K::Line},    {K::None, K::None, K::None}};
    for (const auto &c : cases)
        EXPECT_EQ(vesk::geoprocessing::lowerKind(c.a, c.b), c.lower) << int(c.a) << " " << int(c.b);
}

TEST(OverlayHelpers, ValidFormsAndUnions)
{
    // The edges cross at (1, 1), leaving two triangles of base 2 and height 1, so the repaired
    // area is 1 + 1 = 2. The signed area of the ring as given is 0, because the two triangles wind
    // in opposite directions and cancel out.
    const Geometry bowTie = makePolygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    const std::unique_ptr<OGRGeometry> repaired = vesk::geoprocessing::validOgr(bowTie);
    // A fatal check, as the lines after it dereference the pointer; an EXPECT would go on and
    // crash the test program on null.
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->IsValid());
    EXPECT_EQ(wkbFlatten(repaired->getGeometryType()), wkbMultiPolygon);
    EXPECT_EQ(repaired->toMultiPolygon()->getNumGeometries(), 2);
    EXPECT_NEAR(repaired->toMultiPolygon()->get_Area(), 2.0, 1e-12);

    const std::unique_ptr<OGRGeometry> square = vesk::geoprocessing::validOgr(rect(0, 0, 1, 1));
    ASSERT_TRUE(square);
    EXPECT_EQ(wkbFlatten(square->getGeometryType()), wkbPolygon);
    // Four corners give five points, because the OGR ring is closed by repeating its first
    // position.
    EXPECT_EQ(square->toPolygon()->getExteriorRing()->getNumPoints(), 5);
    EXPECT_FALSE(vesk::geoprocessing::validOgr(Geometry{})) << "a table's geometry has no OGR form";

    // The squares share the unit square from (1, 1) to (2, 2), so the union has 4 + 4 - 1 = 7, and
    // because they overlap it is one polygon and not a multipolygon.
    const FeatureSet two = squareLayer("s", {feature(1, rect(0, 0, 2, 2)), feature(2, rect(1, 1, 3, 3))});
    const std::unique_ptr<OGRGeometry> united = vesk::geoprocessing::unionAll(two);
    ASSERT_TRUE(united);
    EXPECT_EQ(wkbFlatten(united->getGeometryType()), wkbPolygon);
    EXPECT_NEAR(united->toPolygon()->get_Area(), 7.0, 1e-12);

    // A layer whose features are all empty and a layer without features both give null, so a
    // caller has one test for "no area". The Clip tests use such a hollow layer to see what each
    // operation makes of it.
    const FeatureSet hollow = squareLayer("e", {feature(1, emptyOf(GeometryKind::Polygon))});
    EXPECT_FALSE(vesk::geoprocessing::unionAll(hollow));
    EXPECT_FALSE(vesk::geoprocessing::unionAll(squareLayer("none", {})));
}

TEST(OverlayHelpers, RequirePolygonsAndJoinedFields)
{
    vesk::geoprocessing::OpResult r;
    EXPECT_FALSE(vesk::geoprocessing::requirePolygons(layer("l", GeometryKind::Line, {}, {}), r, "clip"));
    EXPECT_EQ(r.error(), "the clip layer must hold polygons");
    // A fresh result, since r already carries the message of the refused call and could not show
    // that an accepted layer leaves the error unset.
    vesk::geoprocessing::OpResult untouched;
    EXPECT_TRUE(vesk::geoprocessing::requirePolygons(squareLayer("p", {}), untouched, "clip"));
    EXPECT_EQ(untouched.error(), "");

    const auto names = [](std::vector<std::string> list) {
        std::vector<Field> fields;
        for (auto &n : list)
            fields.push_back(Field{n, FieldType::Text});
        return fields;
    };
    // A clashing name gets "_2" appended until it is free among all names taken so far, including
    // those made on the way. In the first row "name" becomes "name_2", so the second layer's own
    // "name_2" has to become "name_2_2". Case counts, so "Name" and "name" stand side by side; a
    // name repeated within the second list is renamed as well, and an empty name turns into "_2".
    const struct {
        std::vector<std::string> first, second, joined;
    } cases[] = {
        {{"name", "id"}, {"name", "name_2", "id"}, {"name", "id", "name_2", "name_2_2", "id_2"}},
        {{"Name"}, {"name"}, {"Name", "name"}},
        {{}, {"a", "a"}, {"a", "a_2"}},
        {{"", "x"}, {""}, {"", "x", "_2"}},
    };
    for (const auto &c : cases) {
        const std::vector<Field> joined = vesk::geoprocessing::joinFields(names(c.first), names(c.second));
        std::vector<std::string> got;
        for (const Field &f : joined)
            got.push_back(f.name);
        EXPECT_EQ(got, c.joined);
    }
    // A renamed field keeps the type it had in its own layer and does not take that of the field
    // it clashed with.
    const std::vector<Field> typed = vesk::geoprocessing::joinFields({{"a", FieldType::Text}}, {{"a", FieldType::Double}});
    EXPECT_EQ(typed[1].type, FieldType::Double);
}

TEST(Clip, LinesPointsAndPolygonsAgainstASquare)
{
    const FeatureSet area = squareLayer("area", {feature(1, rect(0, 0, 10, 10))});
    // The road is 20 degrees long and crosses the square from x = 0 to x = 10. That leaves 10
    // inside in one piece, and 5 on either side, so clip and erase both measure 10 and differ in
    // their number of parts.
    const FeatureSet line =
        layer("road", GeometryKind::Line, {nameText}, {feature(7, lines({{{-5, 5}, {15, 5}}}), {std::string("A1")})});

    const vesk::geoprocessing::OpResult clipped = vesk::geoprocessing::clip(line, area);
    ASSERT_TRUE(clipped.value()) << clipped.error();
    EXPECT_EQ(clipped.value()->name, "road clipped");
    EXPECT_EQ(clipped.value()->kind, GeometryKind::Line);
    ASSERT_EQ(clipped.value()->features.size(), 1u);
    // The id and the values are carried over from the input feature; clip does not number its
    // features anew.
    EXPECT_EQ(clipped.value()->features[0].id, 7);
    EXPECT_EQ(clipped.value()->features[0].values, std::vector<Value>{std::string("A1")});
    EXPECT_NEAR(lineLengthDegrees(clipped.value()->features[0].geometry), 10.0, 1e-12);

    const vesk::geoprocessing::OpResult erased = vesk::geoprocessing::erase(line, area);
    ASSERT_TRUE(erased.value()) << erased.error();
    EXPECT_EQ(erased.value()->name, "road erased");
    ASSERT_EQ(erased.value()->features.size(), 1u);
    // What remains of one feature stays one feature with two parts, so its attributes are not
    // repeated.
    EXPECT_EQ(erased.value()->features[0].geometry.parts.size(), 2u);
    EXPECT_NEAR(lineLengthDegrees(erased.value()->features[0].geometry), 10.0, 1e-12);

    // Inside, on the edge, outside.
    const FeatureSet pts = layer("p", GeometryKind::Point, {},
                                 {feature(1, makePoint(5, 5)), feature(2, makePoint(10, 5)), feature(3, makePoint(20, 5))});
    // A point on the boundary belongs to the area: (10, 5) is kept by clip and therefore removed
    // by erase, and the two results share no point. The temporary result lives to the end of the
    // statement, long enough for ids to read it.
    EXPECT_EQ(ids(*vesk::geoprocessing::clip(pts, area).value()), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(ids(*vesk::geoprocessing::erase(pts, area).value()), (std::vector<int64_t>{3}));

    // A square touching the area along an edge only.
    const FeatureSet touching = squareLayer("t", {feature(4, rect(10, 0, 20, 10))});
    // The shared edge has length but no area, so in a polygon layer nothing of it is left, and the
    // feature is omitted instead of coming back empty. Erase in turn must hand back the whole 10
    // by 10 square.
    EXPECT_TRUE(vesk::geoprocessing::clip(touching, area).value()->features.empty());
    const vesk::geoprocessing::OpResult kept = vesk::geoprocessing::erase(touching, area);
    ASSERT_EQ(kept.value()->features.size(), 1u);
    EXPECT_NEAR(planarArea(kept.value()->features[0].geometry), 100.0, 1e-9);
}

TEST(Clip, RefusalsEmptyGeometriesAndOverlappingAreas)
{
    const FeatureSet hollow = squareLayer("hollow", {feature(1, emptyOf(GeometryKind::Polygon))});
    const FeatureSet input =
        layer("p", GeometryKind::Point, {}, {feature(1, makePoint(1, 1)), feature(2, emptyOf(GeometryKind::Point))});

    // Without any area the two operations part ways: clip refuses with an error and no value,
    // whereas erase has nothing to remove and copies its input, the feature with empty geometry
    // included.
    const vesk::geoprocessing::OpResult noArea = vesk::geoprocessing::clip(input, hollow);
    EXPECT_EQ(noArea.error(), "the clip layer has no area");
    EXPECT_FALSE(noArea.value());
    const vesk::geoprocessing::OpResult nothingErased = vesk::geoprocessing::erase(input, hollow);
    ASSERT_TRUE(nothingErased.value());
    EXPECT_EQ(ids(*nothingErased.value()), (std::vector<int64_t>{1, 2}));

    // The message names the role of the offending layer, so the same wrong layer gives two
    // different texts.
    const FeatureSet lineLayer = layer("l", GeometryKind::Line, {}, {feature(1, lines({{{0, 0}, {1, 1}}}))});
    EXPECT_EQ(vesk::geoprocessing::clip(input, lineLayer).error(), "the clip layer must hold polygons");
    EXPECT_EQ(vesk::geoprocessing::erase(input, lineLayer).error(), "the erase layer must hold polygons");
    EXPECT_FALSE(vesk::geoprocessing::clip(input, lineLayer).value());

    const FeatureSet area = squareLayer("a", {feature(1, rect(0, 0, 5, 5))});
    EXPECT_EQ(ids(*vesk::geoprocessing::clip(input, area).value()), (std::vector<int64_t>{1})) << "an empty geometry is left out";
    EXPECT_EQ(ids(*vesk::geoprocessing::erase(input, area).value()), (std::vector<int64_t>{2})) << "an empty geometry is copied";

    // Overlapping clip areas cut each feature once.
    const FeatureSet overlapping = squareLayer("o", {feature(1, rect(0, 0, 6, 6)), feature(2, rect(4, 4, 10, 10))});
    const FeatureSet big = squareLayer("big", {feature(9, rect(-1, -1, 11, 11))});
    // The two areas measure 36 each and overlap in a 2 by 2 square, so 36 + 36 - 4 = 68 lies
    // inside. Cutting against each area in turn would count the overlap twice and give 72, or
    // split the input into two features.
    const vesk::geoprocessing::OpResult once = vesk::geoprocessing::clip(big, overlapping);
    ASSERT_EQ(once.value()->features.size(), 1u);
    EXPECT_NEAR(planarArea(once.value()->features[0].geometry), 68.0, 1e-9);

    // An invalid input shape is made valid before cutting.
    const FeatureSet bowTie = squareLayer("b", {feature(3, makePolygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}))});
    const vesk::geoprocessing::OpResult cut = vesk::geoprocessing::clip(bowTie, area);
    ASSERT_EQ(cut.value()->features.size(), 1u);
    EXPECT_NEAR(planarArea(cut.value()->features[0].geometry), 2.0, 1e-12);
}

TEST(Clip, PolygonsAgainstSeparateAreas)
{
    // Three areas apart: a feature is cut against the areas near it, and
    // what comes back is what OGR's forms of the same rings give.
    const FeatureSet areas =
        squareLayer("a", {feature(1, rect(0, 0, 4, 4)), feature(2, rect(6, 0, 10, 4)), feature(3, rect(0, 6, 4, 10))});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rectangle reaches one degree past the first area's edge at x = 4, and so does part of
    // the hole. Inside remain 2 by 2 less the 1 by 1 part of the hole, 4 - 1 = 3. The hole now
    // opens onto the cut edge, which makes it a notch in a single polygon.
    Geometry holed = rect(2, 1, 5, 3);
    holed.polygons[0].push_back({{3, 1.5}, {4.5, 1.5}, {4.5, 2.5}, {3, 2.5}});
    // The second polygon is a triangle in the gap between the areas, so it must vanish without
    // taking the unit square of the same feature with it.
    Geometry two = rect(1, 1, 2, 2);
    two.polygons.push_back({{{4.5, 4.5}, {5.5, 4.5}, {5.5, 5.5}}});
    // The first ring has two positions and encloses nothing. The expected result is the unit
    // square of the second ring, as a polygon of its own and not as a hole.
    Geometry promoted;
    promoted.kind = GeometryKind::Polygon;
    promoted.polygons.push_back({{{0, 0}, {1, 1}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}});
    // The gaps between the areas run from 4 to 6 on both axes. The square from (3, 3) to (7, 7)
    // thus meets each area in one unit square, giving area 3 in 3 polygons. The first bow tie
    // crosses itself at (4, 2), just on the edge: its left triangle of area 1 stays, and the right
    // one touches the area in a single point and is dropped.
    const struct {
        const char *what;
        Geometry shape;
        double area; // negative: left out
        std::size_t polygons;
    } cases[] = {
        {"across one area's edge", rect(3, 1, 5, 2), 1, 1},
        {"across two areas", rect(3, 1, 7, 2), 2, 2},
        {"near all three", rect(3, 3, 7, 7), 3, 3},
        {"between the areas", rect(4.5, 4.5, 5.5, 5.5), -1, 0},
        {"one of two polygons inside", two, 1, 1},
        {"a hole across the edge", holed, 3, 1},
        {"a bow tie, made valid", makePolygon({{3, 1}, {5, 3}, {5, 1}, {3, 3}}), 1, 1},
        {"a bow tie inside, made valid", makePolygon({{1, 1}, {2, 2}, {2, 1}, {1, 2}}), 0.5, 2},
        {"a ring touching itself, made valid", makePolygon({{1, 1}, {2, 1}, {1.5, 1.5}, {2, 2}, {1, 2}, {1.5, 1.5}}), 0.5, 2},
        {"a corner going straight on", makePolygon({{1, 1}, {1.5, 1}, {2, 1}, {2, 2}, {1, 2}}), 1, 1},
        {"a position repeated", makePolygon({{1, 1}, {2, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}), 1, 1},
        {"a position that is not a number", makePolygon({{1, 1}, {nan, 1}, {2, 1}, {2, 2}, {1, 2}}), 1, 1},
        {"an outer ring of two positions", promoted, 1, 1},
        {"a ring GEOS refuses", makePolygon({{1, 1}, {2, 2}, {1, 1}}), -1, 0},
    };
    for (const auto &c : cases) {
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::clip(squareLayer("x", {feature(5, c.shape)}), areas);
        // The value is required even where no feature is expected: a shape that is left out is not
        // an error, and the result is then a layer without features.
        ASSERT_TRUE(r.value()) << c.what;
        if (c.area < 0) {
            EXPECT_TRUE(r.value()->features.empty()) << c.what;
            // There is no feature to look at in these rows, so the checks below must not be
            // reached.
            continue;
        }
        ASSERT_EQ(r.value()->features.size(), 1u) << c.what;
        const Geometry &inside = r.value()->features[0].geometry;
        EXPECT_EQ(r.value()->features[0].id, 5) << c.what;
        EXPECT_EQ(inside.kind, GeometryKind::Polygon) << c.what;
        EXPECT_NEAR(planarArea(inside), c.area, 1e-12) << c.what;
        EXPECT_EQ(inside.polygons.size(), c.polygons) << c.what;
    }

    // Wholly inside: the same rings, open and in two dimensions.
    const FeatureSet inside = squareLayer(
        "in", {feature(8, makePolygon({{1, 1, 5}, {2, 1, 5}, {2, 2, 5}, {1, 2, 5}, {1, 1, 5}}), {std::string("kept")})});
    const vesk::geoprocessing::OpResult whole = vesk::geoprocessing::clip(inside, areas);
    ASSERT_TRUE(whole.value());
    ASSERT_EQ(whole.value()->features.size(), 1u);
    EXPECT_EQ(whole.value()->features[0].values, std::vector<Value>{std::string("kept")});
    const Geometry &kept = whole.value()->features[0].geometry;
    ASSERT_EQ(kept.polygons.size(), 1u);
    ASSERT_EQ(kept.polygons[0].size(), 1u);
    const std::vector<Coord> &ring = kept.polygons[0][0];
    const std::vector<std::pair<double, double>> expected{{1, 1}, {2, 1}, {2, 2}, {1, 2}};
    ASSERT_EQ(ring.size(), expected.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        EXPECT_EQ(ring[i].lon, expected[i].first);
        EXPECT_EQ(ring[i].lat, expected[i].second);
        EXPECT_TRUE(std::isnan(ring[i].alt));
    }
}

TEST(Clip, RingsWhollyInsideComeBackAsOgrMakesThemValid)
{
    // Random rings, many crossing or touching themselves (positions on a
    // coarse lattice meet exactly), wholly inside the area: each comes back
    // as OGR's valid form of it, itself when valid.
    const FeatureSet area = squareLayer("a", {feature(1, rect(0, 0, 4, 4))});
    // The seed fixes the engine's numbers, but the standard leaves the distributions' method to
    // the library, so the rings can differ between standard libraries. That is why the checks
    // compare with OGR and not with stored results.
    std::mt19937 rng(77);
    // Lattice steps 0 to 4 become coordinates 1 to 3 in halves, the same span the real numbers are
    // drawn from. Every ring therefore lies at least 1 inside the area's edge, and a difference
    // can come from making it valid but not from a cut.
    std::uniform_int_distribution<int> lattice(0, 4), corners(3, 7);
    std::uniform_real_distribution<double> anywhere(1, 3);
    FeatureSet rings = squareLayer("r", {});
    for (int i = 0; i < 400; ++i) {
        std::vector<Coord> ring;
        const int n = corners(rng);
        for (int k = 0; k < n; ++k) {
            if (i % 2 == 0)
                ring.push_back({1 + 0.5 * lattice(rng), 1 + 0.5 * lattice(rng)});
            else
                ring.push_back({anywhere(rng), anywhere(rng)});
        }
        rings.features.push_back(feature(i + 1, makePolygon(ring)));
    }
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::clip(rings, area);
    ASSERT_TRUE(r.value());
    // Position in the result, moved on separately from the input loop because rings with nothing
    // left are missing from the result.
    std::size_t at = 0;
    int invalid = 0;
    for (const Feature &f : rings.features) {
        // Builds the expected form with OGR alone. MakeValid returns a new geometry owned by the
        // caller; it is made before reset deletes the old one, so calling it on the object being
        // replaced is in order.
        std::unique_ptr<OGRGeometry> o = toOgr(f.geometry);
        if (o && !o->IsValid()) {
            ++invalid;
            o.reset(o->MakeValid());
        }
        const Geometry expected = fromOgr(o.get(), GeometryKind::Polygon);
        // An empty expectation means clip must have left the ring out. The counter stays, and if
        // clip kept the feature after all, the id comparison of the next ring or the final size
        // check fails.
        if (expected.isEmpty())
            continue;
        ASSERT_LT(at, r.value()->features.size()) << f.id;
        const Feature &got = r.value()->features[at++];
        ASSERT_EQ(got.id, f.id);
        // Number of polygons, number of positions and area are compared rather than the positions
        // themselves, so a ring that starts at another corner still passes.
        EXPECT_EQ(got.geometry.polygons.size(), expected.polygons.size()) << f.id;
        EXPECT_EQ(got.geometry.vertexCount(), expected.vertexCount()) << f.id;
        EXPECT_NEAR(planarArea(got.geometry), planarArea(expected), 1e-12) << f.id;
    }
    // Catches extra features at the end of the result, which the loop would not reach.
    EXPECT_EQ(at, r.value()->features.size());
    // Guards the test itself: were the rings nearly all valid, the comparison would pass without
    // trying any repair. More than 100 of the 400 have to be invalid.
    EXPECT_GT(invalid, 100) << "the rings try the invalid ones";
}

TEST(IntersectAndUnion, TwoSquaresOverlappingByAQuarter)
{
    // The squares overlap from (1, 1) to (2, 2). The ids 10 and 20 are picked so that the new
    // numbering from 1 in the results can be told from copied ids.
    const FeatureSet a = layer("A", GeometryKind::Polygon, {{"name", FieldType::Text}, {"area", FieldType::Double}},
                               {feature(10, rect(0, 0, 2, 2), {std::string("a"), 4.0})});
    const FeatureSet b = layer("B", GeometryKind::Polygon, {{"name", FieldType::Text}, {"code", FieldType::Integer}},
                               {feature(20, rect(1, 1, 3, 3), {std::string("b"), int64_t{7}})});

    const vesk::geoprocessing::OpResult both = vesk::geoprocessing::intersectLayers(a, b);
    ASSERT_TRUE(both.value()) << both.error();
    EXPECT_EQ(both.value()->name, "A \u2229 B");
    EXPECT_EQ(both.value()->kind, GeometryKind::Polygon);
    EXPECT_EQ(fieldNames(*both.value()), (std::vector<std::string>{"name", "area", "name_2", "code"}));
    ASSERT_EQ(both.value()->features.size(), 1u);
    EXPECT_EQ(both.value()->features[0].id, 1);
    // The values follow the joined fields: all of the first layer's, then all of the second's,
    // with the renamed "name_2" holding "b".
    EXPECT_EQ(both.value()->features[0].values, (std::vector<Value>{std::string("a"), 4.0, std::string("b"), int64_t{7}}));
    EXPECT_NEAR(planarArea(both.value()->features[0].geometry), 1.0, 1e-12);

    // The overlap comes first, then what is left of the first layer, then what is left of the
    // second. The pieces do not overlap, so their areas add up to the union: 1 + 3 + 3 = 7.
    const vesk::geoprocessing::OpResult all = vesk::geoprocessing::unionLayers(a, b);
    ASSERT_TRUE(all.value()) << all.error();
    EXPECT_EQ(all.value()->name, "A \u222A B");
    EXPECT_EQ(ids(*all.value()), (std::vector<int64_t>{1, 2, 3}));
    const auto &f = all.value()->features;
    // A piece that lies in one layer alone still has a value for every joined field; those of the
    // other layer are null, at the end for the first layer and at the front for the second.
    EXPECT_EQ(f[1].values, (std::vector<Value>{std::string("a"), 4.0, Value{}, Value{}}));
    EXPECT_EQ(f[2].values, (std::vector<Value>{Value{}, Value{}, std::string("b"), int64_t{7}}));
    EXPECT_NEAR(planarArea(f[1].geometry), 3.0, 1e-12);
    EXPECT_NEAR(planarArea(f[2].geometry), 3.0, 1e-12);
    EXPECT_NEAR(planarArea(*all.value()), 7.0, 1e-12);
}

TEST(IntersectAndUnion, KindsEdgesAndRefusals)
{
    const FeatureSet area = squareLayer("area", {feature(1, rect(0, 0, 10, 10), {std::string("z")})});
    const FeatureSet pts =
        layer("pts", GeometryKind::Point, {nameText},
              {feature(1, makePoint(5, 5), {std::string("in")}), feature(2, makePoint(10, 3), {std::string("edge")}),
               feature(3, makePoint(11, 3), {std::string("out")})});
    // Points against polygons give points, with the boundary counted as inside as in clip: (10, 3)
    // is kept and takes the area's "z" as its second value.
    const vesk::geoprocessing::OpResult inside = vesk::geoprocessing::intersectLayers(pts, area);
    ASSERT_TRUE(inside.value());
    EXPECT_EQ(inside.value()->kind, GeometryKind::Point);
    ASSERT_EQ(inside.value()->features.size(), 2u);
    EXPECT_EQ(inside.value()->features[1].values, (std::vector<Value>{std::string("edge"), std::string("z")}));

    const FeatureSet crossA = layer("x", GeometryKind::Line, {}, {feature(1, lines({{{0, 0}, {2, 2}}}))});
    const FeatureSet crossB = layer("y", GeometryKind::Line, {}, {feature(1, lines({{{0, 2}, {2, 0}}}))});
    // The lines meet at (1, 1), but the result layer holds lines, so a meeting of lower dimension
    // makes no feature.
    const vesk::geoprocessing::OpResult crossing = vesk::geoprocessing::intersectLayers(crossA, crossB);
    ASSERT_TRUE(crossing.value());
    EXPECT_TRUE(crossing.value()->features.empty()) << "a crossing point is no line";

    const FeatureSet left = squareLayer("L", {feature(1, rect(0, 0, 1, 1))});
    const FeatureSet right = squareLayer("R", {feature(1, rect(1, 0, 2, 1))});
    // Squares with a common side behave alike: intersecting gives nothing, and the union has just
    // the two remainders, numbered 1 and 2 with no gap for the missing overlap.
    EXPECT_TRUE(vesk::geoprocessing::intersectLayers(left, right).value()->features.empty());
    const vesk::geoprocessing::OpResult side = vesk::geoprocessing::unionLayers(left, right);
    ASSERT_TRUE(side.value());
    EXPECT_EQ(ids(*side.value()), (std::vector<int64_t>{1, 2}));
    EXPECT_NEAR(planarArea(*side.value()), 2.0, 1e-12);

    const FeatureSet table = layer("t", GeometryKind::None, {}, {feature(1, Geometry{})});
    EXPECT_EQ(vesk::geoprocessing::intersectLayers(table, area).error(), "both layers need geometry");
    EXPECT_EQ(vesk::geoprocessing::intersectLayers(area, table).error(), "both layers need geometry");
    // Both layers are unfit here, and the message is about the first.
    EXPECT_EQ(vesk::geoprocessing::unionLayers(crossA, table).error(), "the first layer must hold polygons");
    EXPECT_EQ(vesk::geoprocessing::unionLayers(area, crossA).error(), "the second layer must hold polygons");
    EXPECT_FALSE(vesk::geoprocessing::unionLayers(area, crossA).value());

    // Neither layer has features, yet the joined fields are there, and names differing in case are
    // both kept.
    const FeatureSet upper = layer("u", GeometryKind::Polygon, {{"Name", FieldType::Text}}, {});
    const FeatureSet lower = layer("l", GeometryKind::Polygon, {{"name", FieldType::Text}}, {});
    EXPECT_EQ(fieldNames(*vesk::geoprocessing::intersectLayers(upper, lower).value()),
              (std::vector<std::string>{"Name", "name"}));
}

TEST(SpatialJoin, FirstTouchedFeatureAndCount)
{
    // The zones overlap from x = 2 to x = 4, so the point at (3, 2) touches both. It takes its
    // values from A, the first of them in the layer, while the count still says 2.
    const FeatureSet join =
        layer("zones", GeometryKind::Polygon, {{"zone", FieldType::Text}},
              {feature(100, rect(0, 0, 4, 4), {std::string("A")}), feature(200, rect(2, 0, 6, 4), {std::string("B")})});
    const FeatureSet targets =
        layer("pts", GeometryKind::Point, {nameText},
              {feature(5, makePoint(3, 2), {std::string("both")}), feature(9, makePoint(5, 2), {std::string("onlyB")}),
               feature(11, makePoint(8, 2), {std::string("none")}), feature(13, makePoint(0, 2), {std::string("edgeA")}),
               feature(17, emptyOf(GeometryKind::Point), {std::string("empty")})});

    const vesk::geoprocessing::OpResult dropped = vesk::geoprocessing::spatialJoin(targets, join, false);
    ASSERT_TRUE(dropped.value()) << dropped.error();
    EXPECT_EQ(dropped.value()->name, "pts joined");
    EXPECT_EQ(dropped.value()->kind, GeometryKind::Point);
    EXPECT_EQ(fieldNames(*dropped.value()), (std::vector<std::string>{"name", "zone", "join_count"}));
    // A joined target keeps its own id, unlike the pieces made by intersecting or uniting layers.
    // The point on the left edge of A counts as touching.
    EXPECT_EQ(ids(*dropped.value()), (std::vector<int64_t>{5, 9, 13}));
    const auto &f = dropped.value()->features;
    EXPECT_EQ(f[0].values, (std::vector<Value>{std::string("both"), std::string("A"), int64_t{2}}));
    EXPECT_EQ(f[1].values, (std::vector<Value>{std::string("onlyB"), std::string("B"), int64_t{1}}));
    EXPECT_EQ(f[2].values, (std::vector<Value>{std::string("edgeA"), std::string("A"), int64_t{1}}));

    // With the flag set, targets that touch nothing stay in their place among the others, with
    // null in the joined fields and a count of 0 rather than null. That goes for the target with
    // empty geometry too.
    const vesk::geoprocessing::OpResult kept = vesk::geoprocessing::spatialJoin(targets, join, true);
    EXPECT_EQ(ids(*kept.value()), (std::vector<int64_t>{5, 9, 11, 13, 17}));
    EXPECT_EQ(kept.value()->features[2].values, (std::vector<Value>{std::string("none"), Value{}, int64_t{0}}));
    EXPECT_TRUE(kept.value()->features[4].geometry.isEmpty());
    EXPECT_EQ(kept.value()->features[4].values[2], Value{int64_t{0}});
}

TEST(SpatialJoin, ClashingNamesAndAnExistingCountField)
{
    // The join layer's own "Join_Count" gives way to the count: its "old" is gone and the column
    // holds 1. Here the match ignores case, unlike the clash of ordinary names, and the spelling
    // of the join layer's field is kept.
    const FeatureSet join = layer("j", GeometryKind::Polygon, {{"name", FieldType::Text}, {"Join_Count", FieldType::Text}},
                                  {feature(1, rect(0, 0, 1, 1), {std::string("zone"), std::string("old")})});
    const FeatureSet targets = layer("t", GeometryKind::Point, {nameText}, {feature(3, makePoint(0.5, 0.5), {std::string("p")})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::spatialJoin(targets, join, false);
    ASSERT_TRUE(r.value());
    EXPECT_EQ(fieldNames(*r.value()), (std::vector<std::string>{"name", "name_2", "Join_Count"}));
    EXPECT_EQ(r.value()->features[0].values, (std::vector<Value>{std::string("p"), std::string("zone"), int64_t{1}}));

    // Targets and join features without geometry touch nothing.
    const FeatureSet table = layer("tab", GeometryKind::None, {}, {feature(1, Geometry{})});
    // Other than intersecting, a join accepts a layer without geometry. Its rows touch nothing and
    // are dropped because the flag is false, which gives an empty layer and no error.
    const vesk::geoprocessing::OpResult none = vesk::geoprocessing::spatialJoin(table, join, false);
    ASSERT_TRUE(none.value());
    EXPECT_TRUE(none.value()->features.empty());
    EXPECT_EQ(none.error(), "");
}

TEST(Overlay, CoordinatesThatAreNotNumbersDoNotCrash)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The second feature is an ordinary square, so this layer still has an area when it serves as
    // the one that cuts.
    const FeatureSet odd =
        squareLayer("odd", {feature(1, makePolygon({{0, 0}, {nan, 0}, {1, 1}, {0, 1}})), feature(2, rect(0, 0, 1, 1))});
    const FeatureSet area = squareLayer("a", {feature(1, rect(0, 0, 2, 2))});
    // The layer with the odd ring is tried as input and, for clip and erase, as the cutting layer.
    // The range-for keeps the braced list alive until the loop ends, so the reference stays valid.
    // What is checked is that each call succeeds; no shape is laid down for the results.
    for (const vesk::geoprocessing::OpResult &r :
         {vesk::geoprocessing::clip(odd, area), vesk::geoprocessing::erase(odd, area),
          vesk::geoprocessing::intersectLayers(odd, area), vesk::geoprocessing::unionLayers(odd, area),
          vesk::geoprocessing::spatialJoin(odd, area, true), vesk::geoprocessing::clip(area, odd),
          vesk::geoprocessing::erase(area, odd)}) {
        EXPECT_EQ(r.error(), "");
        EXPECT_TRUE(r.value());
    }
}

TEST(Overlay, FeaturesOfAnotherKindThanTheirLayer)
{
    // A point layer holding a polygon and a line: each operation keeps to
    // the layer's kind and passes the strangers over.
    const FeatureSet mixed =
        layer("mixed", GeometryKind::Point, {},
              {feature(1, makePoint(0.5, 0.5)), feature(2, rect(0, 0, 1, 1)), feature(3, lines({{{0, 0}, {1, 1}}}))});
    // The area layer has a stranger too, a point at (1, 1), which is a corner of the mixed layer's
    // square and an end of its line.
    const FeatureSet area = squareLayer("a", {feature(1, rect(0, 0, 2, 2)), feature(2, makePoint(1, 1))});
    const vesk::geoprocessing::OpResult clipped = vesk::geoprocessing::clip(mixed, area);
    ASSERT_TRUE(clipped.value()) << clipped.error();
    EXPECT_EQ(ids(*clipped.value()), (std::vector<int64_t>{1}));
    for (const Feature &f : clipped.value()->features)
        EXPECT_EQ(f.geometry.kind, GeometryKind::Point);
    // The kind of the piece decides, not that of the feature it came from. The square and the line
    // also meet the area's polygon, but in a polygon and a line, and those pieces are passed over.
    const vesk::geoprocessing::OpResult both = vesk::geoprocessing::intersectLayers(mixed, area);
    ASSERT_TRUE(both.value());
    for (const Feature &f : both.value()->features)
        EXPECT_EQ(f.geometry.kind, GeometryKind::Point);
    // The point inside the square, and where the square and the line meet
    // the area layer's stray point.
    EXPECT_EQ(both.value()->features.size(), 3u);
    EXPECT_TRUE(vesk::geoprocessing::erase(mixed, area).value());
    // The join cuts nothing and compares only by touch, so the polygon and the line are kept here
    // although the layer is one of points.
    EXPECT_EQ(vesk::geoprocessing::spatialJoin(mixed, area, false).value()->features.size(), 3u) << "each touches the area";
}
