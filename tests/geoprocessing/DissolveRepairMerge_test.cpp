// Dissolve and single parts, repair and merge: grouping, ids, fields and
// values, and the refusals.
#include "geoprocessing/engine/Dissolve.h"
#include "geoprocessing/engine/RepairMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "gis/OgrGeometry.h"
#include "tests/geoprocessing/OverlayFixtures.h"

using namespace vesk::gis;
using namespace vesk::test::overlay;

// Runs dissolve, singleParts, repairGeometries and mergeLayers on small layers built with the
// overlay fixtures and compares what comes back: names, fields, ids, values and geometry. An
// OpResult holds either a value or an error sentence, and repair adds a warning with its count, so
// the refusal checks look for a missing value or its sentence. Most expected answers are worked
// out by hand; the scattered groups are instead measured against a GEOS union of the same members.
// The tests share no state and can run in any order.
TEST(Dissolve, GroupsInByteOrderOfTheirText)
{
    // The rows come as b, a, null, a, so neither the order of the groups nor their ids can simply
    // follow the input.
    const FeatureSet set =
        layer("parcels", GeometryKind::Polygon, {{"kind", FieldType::Text}},
              {feature(1, rect(0, 0, 1, 1), {std::string("b")}), feature(2, rect(2, 0, 3, 1), {std::string("a")}),
               feature(3, rect(4, 0, 5, 1), {Value{}}), feature(4, rect(3, 0, 4, 1), {std::string("a")})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::dissolve(set, 0);
    // On a refusal this prints the error sentence and ends the test, before the lines below read
    // through an absent value.
    ASSERT_TRUE(r.value()) << r.error();
    EXPECT_EQ(r.value()->name, "parcels dissolved");
    EXPECT_EQ(r.value()->kind, GeometryKind::Polygon);
    EXPECT_EQ(fieldNames(*r.value()), (std::vector<std::string>{"kind", "count"}));
    // The ids are counted anew from 1 in group order and are not taken from the members.
    ASSERT_EQ(ids(*r.value()), (std::vector<int64_t>{1, 2, 3}));
    const auto &f = r.value()->features;
    // A null is a group of its own and sorts ahead of "a"; its value stays null rather than
    // becoming text.
    EXPECT_EQ(f[0].values, (std::vector<Value>{Value{}, int64_t{1}}));
    EXPECT_EQ(f[1].values, (std::vector<Value>{std::string("a"), int64_t{2}}));
    EXPECT_EQ(f[2].values, (std::vector<Value>{std::string("b"), int64_t{1}}));
    // The two a squares share an edge and melt into one polygon.
    EXPECT_EQ(f[1].geometry.polygons.size(), 1u);
    // The squares span x 2 to 3 and x 3 to 4, so the united area is 1 + 1 = 2 with nothing counted
    // twice.
    EXPECT_NEAR(planarArea(f[1].geometry), 2.0, 1e-12);

    // Values that read alike fall together; 0.1 + 0.2 does not read as 0.3;
    // "10" sorts before "9".
    const FeatureSet numbers =
        layer("n", GeometryKind::Point, {{"v", FieldType::Double}},
              {feature(1, makePoint(0, 0), {int64_t{1}}), feature(2, makePoint(1, 0), {1.0}),
               feature(3, makePoint(2, 0), {std::string("1")}), feature(4, makePoint(3, 0), {0.1 + 0.2}),
               feature(5, makePoint(4, 0), {0.3}), feature(6, makePoint(5, 0), {9.0}), feature(7, makePoint(6, 0), {10.0})});
    // The first three rows hold integer 1, double 1.0 and text "1". All three read as "1", which
    // is where the count of 3 below comes from.
    const vesk::geoprocessing::OpResult grouped = vesk::geoprocessing::dissolve(numbers, 0);
    ASSERT_TRUE(grouped.value());
    std::vector<std::string> keys;
    std::vector<int64_t> counts;
    for (const Feature &g : grouped.value()->features) {
        // The text is taken at full precision, since rounding here would make the keys for 0.1 +
        // 0.2 and 0.3 look alike and hide that they are two groups.
        keys.push_back(valueToText(g.values[0], -1));
        counts.push_back(std::get<int64_t>(g.values[1]));
    }
    // A text that is a prefix of another comes first, so "0.3" precedes "0.30000000000000004" and
    // "1" precedes "10"; "10" precedes "9" because the byte 1 is below the byte 9.
    EXPECT_EQ(keys, (std::vector<std::string>{"0.3", "0.30000000000000004", "1", "10", "9"}));
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 3, 1, 1}));
    // Value compares the stored type as well, so text "1" here tells feature 3 from the integer
    // and the double before it.
    EXPECT_EQ(grouped.value()->features[2].values[0], Value{std::string("1")}) << "the last member gives the value";
    // The points of a group lie as coordinates of a single part, one for each of the three members
    // at different places.
    EXPECT_EQ(grouped.value()->features[2].geometry.parts.at(0).size(), 3u) << "a multipoint of the group";
}

// Covers the edges of dissolve: no usable group field, repeated points, a group without geometry,
// a table and a layer without features.
TEST(Dissolve, AllFeaturesTablesAndEmptyGroups)
{
    const FeatureSet squares = layer("s", GeometryKind::Polygon, {{"x", FieldType::Integer}},
                                     {feature(5, rect(0, 0, 1, 1), {int64_t{1}}), feature(6, rect(1, 0, 2, 1), {int64_t{2}})});
    // An index of -1 names no field, so everything falls into one group and the group value column
    // disappears, leaving only the count.
    const vesk::geoprocessing::OpResult all = vesk::geoprocessing::dissolve(squares, -1);
    ASSERT_TRUE(all.value());
    EXPECT_EQ(fieldNames(*all.value()), (std::vector<std::string>{"count"}));
    ASSERT_EQ(all.value()->features.size(), 1u);
    EXPECT_EQ(all.value()->features[0].id, 1);
    // The value is the number of members, 2, and not the sum of their x values, which would be 3.
    EXPECT_EQ(all.value()->features[0].values, std::vector<Value>{int64_t{2}});
    // The squares touch along x = 1, so uniting them leaves one polygon.
    EXPECT_EQ(all.value()->features[0].geometry.polygons.size(), 1u);

    // The layer has one field, so index 5 lies past the end; it is treated like -1 and not
    // refused.
    const vesk::geoprocessing::OpResult outOfRange = vesk::geoprocessing::dissolve(squares, 5);
    ASSERT_TRUE(outOfRange.value());
    EXPECT_EQ(fieldNames(*outOfRange.value()), (std::vector<std::string>{"count"}));
    EXPECT_EQ(outOfRange.value()->features[0].values, std::vector<Value>{int64_t{2}});

    // Coincident points appear once.
    const FeatureSet same = layer("p", GeometryKind::Point, {},
                                  {feature(1, makePoint(1, 1)), feature(2, makePoint(1, 1)), feature(3, makePoint(2, 2))});
    // Three members go in, two of them at (1, 1), so only (1, 1) and (2, 2) remain as coordinates.
    EXPECT_EQ(vesk::geoprocessing::dissolve(same, -1).value()->features[0].geometry.parts.at(0).size(), 2u);

    // A group without usable geometry yields nothing and gives up no id.
    const FeatureSet holes =
        layer("h", GeometryKind::Polygon, {{"k", FieldType::Text}},
              {feature(1, emptyOf(GeometryKind::Polygon), {std::string("a")}), feature(2, rect(0, 0, 1, 1), {std::string("b")})});
    // Group "a" sorts first but its only member is empty. The id is handed out only when a group
    // yields a feature, so "b" still gets id 1.
    const vesk::geoprocessing::OpResult skipped = vesk::geoprocessing::dissolve(holes, 0);
    ASSERT_EQ(skipped.value()->features.size(), 1u);
    EXPECT_EQ(skipped.value()->features[0].id, 1);
    EXPECT_EQ(skipped.value()->features[0].values[0], Value{std::string("b")});

    // A table has features but no geometry, which makes it a refusal: the sentence is set and
    // there is no value.
    const FeatureSet table = layer("t", GeometryKind::None, {}, {feature(1, Geometry{})});
    EXPECT_EQ(vesk::geoprocessing::dissolve(table, -1).error(), "the layer has no geometry to dissolve");
    EXPECT_FALSE(vesk::geoprocessing::dissolve(table, -1).value());

    // A layer that could hold lines but has no features is not refused. The result keeps the group
    // field and the count, so a caller can still read its columns.
    const vesk::geoprocessing::OpResult none =
        vesk::geoprocessing::dissolve(layer("e", GeometryKind::Line, {{"k", FieldType::Text}}, {}), 0);
    ASSERT_TRUE(none.value());
    EXPECT_EQ(fieldNames(*none.value()), (std::vector<std::string>{"k", "count"}));
    EXPECT_TRUE(none.value()->features.empty());
}

// Groups of members that lie apart, in clusters and chains, and members
// that touch only at a corner or an edge: the same area as GEOS's union of
// each group, nothing of it outside or missing (the symmetric difference
// is empty), and the same number of polygons.
TEST(Dissolve, ScatteredGroupsAsGeosUnitesThem)
{
    // The fixed seed gives the same shapes on every run of a build, so a failing group can be
    // looked at again.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, 20), y(0, 10), r(0.05, 0.9);
    std::vector<Feature> features;
    int id = 1;
    for (int i = 0; i < 600; ++i) {
        // Declarators of one declaration are evaluated from left to right, so the three draws keep
        // a fixed order; as arguments of one call they would not.
        const double cx = x(rng), cy = y(rng), radius = r(rng);
        // Ten corners at steps of π/5, or 36 degrees, approximate a disc. The first corner is not
        // repeated at the end.
        std::vector<Coord> ring;
        for (int k = 0; k < 10; ++k)
            ring.push_back({cx + radius * std::cos(k * M_PI / 5), cy + radius * std::sin(k * M_PI / 5)});
        // Taking i modulo 3 deals the 600 discs out evenly, 200 to each of groups 0, 1 and 2, so
        // every group is spread over the whole area.
        features.push_back(feature(id++, makePolygon(ring), {int64_t(i % 3)}));
    }
    // Squares meeting at a corner and along an edge, and a chain whose ends
    // lie far apart but link through the middle.
    for (const auto &[x0, y0] : std::vector<std::pair<double, double>>{{30, 0}, {31, 1}, {33, 0}, {34, 0}})
        features.push_back(feature(id++, rect(x0, y0, x0 + 1, y0 + 1), {int64_t(3)}));
    // Each square is 1 wide and starts 0.9 after the one before, so neighbours overlap by 0.1 and
    // the twelve reach from x = 40 to 50.9.
    for (int k = 0; k < 12; ++k)
        features.push_back(feature(id++, rect(40 + 0.9 * k, 0, 41 + 0.9 * k, 1), {int64_t(4)}));
    // A bow tie (invalid) on its own.
    features.push_back(feature(id++, makePolygon({{60, 0}, {61, 1}, {61, 0}, {60, 1}}), {int64_t(4)}));
    const FeatureSet set = layer("scatter", GeometryKind::Polygon, {{"g", FieldType::Integer}}, features);

    const vesk::geoprocessing::OpResult r2 = vesk::geoprocessing::dissolve(set, 0);
    ASSERT_TRUE(r2.value()) << r2.error();
    // Groups 0 to 4 have one digit each, so byte order equals number order. The last two checks
    // rely on this when they take features[3] as the corner and edge squares and features[4] as
    // the chain with the bow tie.
    ASSERT_EQ(r2.value()->features.size(), 5u);
    for (const Feature &united : r2.value()->features) {
        const int64_t group = std::get<int64_t>(united.values[0]);
        SCOPED_TRACE(group);
        // The pointers refer to geometries inside the constant set, which outlives them and is not
        // changed while they are in use.
        std::vector<const Geometry *> members;
        for (const Feature &f : set.features)
            if (std::get<int64_t>(f.values[0]) == group)
                members.push_back(&f.geometry);
        // The reference is built from the raw members of the group, including the bow tie, and not
        // from anything dissolve returned.
        const std::unique_ptr<OGRGeometry> geos = vesk::geoprocessing::unionAll(members);
        ASSERT_TRUE(geos);
        const std::unique_ptr<OGRGeometry> ours = toOgr(united.geometry);
        ASSERT_TRUE(ours);
        // GDAL's toPolygon and toMultiPolygon expect the caller to have looked at the type first.
        // wkbFlatten drops the Z and M flags, so polygons with altitudes compare alike.
        const auto areaOf = [](const OGRGeometry &g) {
            const auto type = wkbFlatten(g.getGeometryType());
            return type == wkbPolygon ? g.toPolygon()->get_Area() : g.toMultiPolygon()->get_Area();
        };
        // The tolerance scales with the area, because the disc groups cover far more ground than
        // the few squares of group 3.
        EXPECT_NEAR(areaOf(*ours), areaOf(*geos), 1e-9 * areaOf(*geos));
        // SymDifference returns a new geometry that the caller must delete, hence the unique_ptr;
        // it returns null when the operation fails.
        const std::unique_ptr<OGRGeometry> apart(ours->SymDifference(geos.get()));
        ASSERT_TRUE(apart);
        const auto apartType = wkbFlatten(apart->getGeometryType());
        // Equal shapes can leave an empty remainder or stray lines, which hold no area and count
        // as 0.
        const double apartArea = apartType == wkbPolygon        ? apart->toPolygon()->get_Area()
                                 : apartType == wkbMultiPolygon ? apart->toMultiPolygon()->get_Area()
                                                                : 0.0;
        // Two shapes of equal area may still lie in different places; this bounds the area that
        // belongs to only one of them.
        EXPECT_LT(apartArea, 1e-9);
        const auto polygons = [](const OGRGeometry &g) {
            return wkbFlatten(g.getGeometryType()) == wkbPolygon ? 1 : g.toMultiPolygon()->getNumGeometries();
        };
        // Neighbouring polygons left unmerged would cover the same ground with the same area, so
        // only the number of polygons shows them.
        EXPECT_EQ(polygons(*ours), polygons(*geos));
    }
    // Squares meeting at a corner stay two polygons; along an edge they melt.
    EXPECT_EQ(r2.value()->features[3].geometry.polygons.size(), 3u);
    // The chain is one polygon, the bow tie made valid two triangles.
    EXPECT_EQ(r2.value()->features[4].geometry.polygons.size(), 3u);
}

// Splits features with several parts for each kind of geometry and checks that every piece carries
// the values of the feature it came from.
TEST(SingleParts, OneFeaturePerPart)
{
    // Three separate triangles, starting at x = 0, 1 and 2 and half a unit wide, form one polygon
    // geometry with three parts.
    Geometry three;
    three.kind = GeometryKind::Polygon;
    for (int i = 0; i < 3; ++i)
        three.polygons.push_back({{{double(i), 0}, {i + 0.5, 0}, {i + 0.5, 0.5}}});
    const FeatureSet polys =
        layer("p", GeometryKind::Polygon, {{"n", FieldType::Text}},
              {feature(7, three, {std::string("seven")}), feature(9, rect(5, 5, 6, 6), {std::string("nine")})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::singleParts(polys);
    ASSERT_TRUE(r.value());
    EXPECT_EQ(r.value()->name, "p single part");
    // Feature 7 yields ids 1 to 3 and feature 9 yields id 4: the numbering runs on across features
    // and drops the input ids.
    EXPECT_EQ(ids(*r.value()), (std::vector<int64_t>{1, 2, 3, 4}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.value()->features[i].values, std::vector<Value>{std::string("seven")});
        EXPECT_EQ(r.value()->features[i].geometry.polygons.size(), 1u);
    }
    EXPECT_EQ(r.value()->features[3].values, std::vector<Value>{std::string("nine")});

    std::vector<Coord> high{{0, 0, 10}, {1, 0, 20}, {2, 0, 30}, {3, 0, 40}};
    const vesk::geoprocessing::OpResult pts =
        vesk::geoprocessing::singleParts(layer("m", GeometryKind::Point, {}, {feature(1, points(high))}));
    // A multipoint is split by its coordinates, so four of them become four features with one part
    // each.
    ASSERT_EQ(pts.value()->features.size(), 4u);
    for (const Feature &f : pts.value()->features) {
        ASSERT_EQ(f.geometry.parts.size(), 1u);
        // The input altitudes were 10 to 40. Points come out with NaN, which stands for no
        // altitude, while the lines below keep theirs.
        EXPECT_TRUE(std::isnan(f.geometry.parts[0][0].alt));
    }

    const vesk::geoprocessing::OpResult lns = vesk::geoprocessing::singleParts(
        layer("l", GeometryKind::Line, {}, {feature(3, lines({{{0, 0, 5}, {1, 1, 6}}, {{2, 2}}}))}));
    ASSERT_EQ(lns.value()->features.size(), 2u) << "a one-point part still becomes a feature";
    EXPECT_EQ(lns.value()->features[0].geometry.parts[0][1].alt, 6.0) << "line altitudes are kept";

    // No features in means none out, but the name and the fields are still set.
    const vesk::geoprocessing::OpResult empty =
        vesk::geoprocessing::singleParts(layer("e", GeometryKind::Polygon, {{"a", FieldType::Text}}, {}));
    EXPECT_EQ(empty.value()->name, "e single part");
    EXPECT_EQ(fieldNames(*empty.value()), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(empty.value()->features.empty());
}

// Repair works feature by feature: what still has area is kept with its id and values, and what
// has none is left out.
TEST(Repair, InvalidShapesMadeValid)
{
    // The four shapes are a bow tie, an empty polygon, a square that is already valid and a ring
    // without area.
    const FeatureSet set =
        layer("shapes", GeometryKind::Polygon, {{"n", FieldType::Integer}},
              {feature(4, makePolygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), {int64_t{1}}),
               feature(5, emptyOf(GeometryKind::Polygon), {int64_t{2}}), feature(6, rect(5, 5, 6, 6), {int64_t{3}}),
               // A ring folded onto a line holds no area once valid.
               feature(7, makePolygon({{0, 0}, {1, 1}, {2, 2}, {1, 1}}), {int64_t{4}})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::repairGeometries(set);
    ASSERT_TRUE(r.value()) << r.error();
    EXPECT_EQ(r.value()->name, "shapes repaired");
    // Features 5 and 7 hold no area and are dropped. The others keep ids 4 and 6 and are not
    // numbered anew, unlike the results of dissolve and singleParts.
    EXPECT_EQ(ids(*r.value()), (std::vector<int64_t>{4, 6}));
    EXPECT_EQ(r.value()->features[0].geometry.polygons.size(), 2u) << "the bow tie becomes two triangles";
    EXPECT_EQ(r.value()->features[0].values, std::vector<Value>{int64_t{1}});
    // The edges cross at (1, 1), giving two triangles with base 2 and height 1, so 1 + 1 = 2. The
    // signed area of the unrepaired ring is 0, as its halves wind in opposite ways.
    EXPECT_NEAR(planarArea(r.value()->features[0].geometry), 2.0, 1e-12);
    // The count travels as a warning beside a good value, not as an error.
    EXPECT_EQ(r.warnings(), std::vector<std::string>{"2 geometries repaired"});

    // Repair accepts a table, where dissolve refuses one: its feature is dropped and the count of
    // 0 is still reported.
    const vesk::geoprocessing::OpResult table =
        vesk::geoprocessing::repairGeometries(layer("t", GeometryKind::None, {}, {feature(1, Geometry{})}));
    ASSERT_TRUE(table.value());
    EXPECT_EQ(table.value()->name, "t repaired");
    EXPECT_TRUE(table.value()->features.empty());
    EXPECT_EQ(table.warnings(), std::vector<std::string>{"0 geometries repaired"});
}

// Merges two point layers whose fields overlap only in part, then checks the refusals and the
// merging of tables.
TEST(Merge, FieldsMatchedByNameAndSourceNames)
{
    // Town 12 has no values although the layer has two fields, so a value list may be shorter than
    // the field list.
    const FeatureSet towns =
        layer("towns", GeometryKind::Point, {{"name", FieldType::Text}, {"pop", FieldType::Integer}},
              {feature(10, makePoint(0, 0), {std::string("a"), int64_t{5}}),
               feature(11, makePoint(1, 0), {std::string("b"), int64_t{6}}), feature(12, makePoint(2, 0), {})});
    // "NAME" differs from "name" only in case, and "Source" takes the place of the column that
    // names the layer of origin.
    const FeatureSet villages = layer("villages", GeometryKind::Point,
                                      {{"NAME", FieldType::Text}, {"area", FieldType::Double}, {"Source", FieldType::Text}},
                                      {feature(1, makePoint(3, 0), {std::string("c"), 1.5, std::string("old")}),
                                       feature(2, makePoint(4, 0), {std::string("d"), 2.5, std::string("old")})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::mergeLayers({&towns, &villages}, "towns merged");
    ASSERT_TRUE(r.value()) << r.error();
    EXPECT_EQ(r.value()->name, "towns merged");
    EXPECT_EQ(r.value()->kind, GeometryKind::Point);
    // Fields stand in order of first appearance with the spelling seen first. "Source" already
    // exists, so no further "source" is added.
    EXPECT_EQ(fieldNames(*r.value()), (std::vector<std::string>{"name", "pop", "area", "Source"}));
    EXPECT_EQ(ids(*r.value()), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    const auto &f = r.value()->features;
    EXPECT_EQ(f[0].values, (std::vector<Value>{std::string("a"), int64_t{5}, Value{}, std::string("towns")}));
    // The missing values of town 12 are filled up with nulls, so each row has as many values as
    // there are fields.
    EXPECT_EQ(f[2].values, (std::vector<Value>{Value{}, Value{}, Value{}, std::string("towns")}));
    // The third column is the village's own area, pop is null because villages lack it, and the
    // earlier text "old" gives way to the layer name.
    EXPECT_EQ(f[3].values, (std::vector<Value>{std::string("c"), Value{}, 1.5, std::string("villages")}));

    // The line layer has no features, yet its kind alone is enough for the refusal.
    const FeatureSet lines1 = layer("l", GeometryKind::Line, {}, {});
    EXPECT_EQ(vesk::geoprocessing::mergeLayers({&towns, &lines1}, "x").error(), "the layers must hold the same kind of geometry");
    EXPECT_FALSE(vesk::geoprocessing::mergeLayers({&towns, &lines1}, "x").value());
    EXPECT_EQ(vesk::geoprocessing::mergeLayers({}, "x").error(), "choose layers to merge");
    // A list that holds only a null pointer is answered like an empty one and is not followed.
    EXPECT_EQ(vesk::geoprocessing::mergeLayers({nullptr}, "x").error(), "choose layers to merge");

    // Two tables share the kind None, so they count as the same kind and can be merged.
    const FeatureSet t1 = layer("t1", GeometryKind::None, {{"a", FieldType::Text}}, {feature(1, Geometry{}, {std::string("x")})});
    const FeatureSet t2 = layer("t2", GeometryKind::None, {}, {feature(1, Geometry{})});
    const vesk::geoprocessing::OpResult tables = vesk::geoprocessing::mergeLayers({&t1, &t2}, "tables");
    ASSERT_TRUE(tables.value()) << tables.error();
    EXPECT_EQ(tables.value()->kind, GeometryKind::None);
    // Neither table has a column called source in any case, so one is appended after the gathered
    // fields.
    EXPECT_EQ(fieldNames(*tables.value()), (std::vector<std::string>{"a", "source"}));
}
