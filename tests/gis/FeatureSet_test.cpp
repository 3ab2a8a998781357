// A layer as a table: its fields and their lookup, ids, label field, and
// everything it holds kept through copies, moves and growth.
#include "tests/gis/FeatureModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::gis;
using namespace vesk::test::featuremodel;

// Pins how a layer behaves as a table, where a feature's values line up with the layer's fields by
// position. The small tests build a set by hand or through the fixture helpers, then check one
// rule at a time: field lookup, adding a field, the label field, the next id. The last test keeps
// a separate record of what it put into a 600-feature layer and compares the layer with it after
// each copy, move, reallocation and added field. No state is shared between tests.
TEST(FeatureSet, DefaultIsEmptyTable)
{
    const FeatureSet set;
    EXPECT_TRUE(set.name.empty());
    EXPECT_EQ(set.kind, GeometryKind::None);
    EXPECT_TRUE(set.fields.empty());
    EXPECT_TRUE(set.features.empty());
    // These numbers are fixed as well as the names, so putting a new enumerator in front of
    // Polygon or Date fails here.
    EXPECT_EQ(static_cast<int>(GeometryKind::Polygon), 3);
    EXPECT_EQ(static_cast<int>(FieldType::Date), 4);
}

TEST(FeatureSet, CopiesAreDeep)
{
    FeatureSet a;
    a.name = "roads";
    a.kind = GeometryKind::Line;
    a.addField("name", FieldType::Text);
    Feature f;
    f.id = 1;
    f.geometry = makeLine({{1, 2}, {3, 4}});
    f.values = {std::string("A1")};
    a.features.push_back(f);

    FeatureSet b = a;
    // One change at each level of nesting, so a level still shared between the two sets would show
    // up in a.
    b.name = "copy";
    b.fields[0].name = "other";
    b.features[0].geometry.parts[0][0].lon = 99;
    std::get<vesk::gis::Text>(b.features[0].values[0]) = "changed";
    EXPECT_EQ(a.name, "roads");
    EXPECT_EQ(a.fields[0].name, "name");
    EXPECT_EQ(a.features[0].geometry.parts[0][0].lon, 1);
    EXPECT_EQ(std::get<vesk::gis::Text>(a.features[0].values[0]), "A1");

    FeatureSet moved = std::move(b);
    EXPECT_EQ(moved.name, "copy");
    // Reading b after the move is deliberate: a move that quietly fell back to copying would leave
    // its lists filled.
    EXPECT_TRUE(b.features.empty());
    EXPECT_TRUE(b.fields.empty());
}

TEST(FeatureSet, FieldIndexPrefersExactMatchThenIgnoresAsciiCase)
{
    const FeatureSet set = withFields({{"name", FieldType::Text}, {"Name", FieldType::Text}, {"Größe", FieldType::Double}});
    // A single pass that ignored case would stop at "name" and return 0; the exact match at 1 has
    // to win.
    EXPECT_EQ(set.fieldIndex("Name"), 1);
    EXPECT_EQ(set.fieldIndex("name"), 0);
    // Nothing matches "NAME" exactly, so the first field that matches with case ignored is taken.
    EXPECT_EQ(set.fieldIndex("NAME"), 0);
    EXPECT_EQ(set.fieldIndex("GRÖSSE"), -1); // only ASCII letters fold
    // Only the G and R differ in case here; the bytes of the other letters are already the same as
    // in the field name.
    EXPECT_EQ(set.fieldIndex("gRöße"), 2);
    EXPECT_EQ(set.fieldIndex("nam"), -1);
    EXPECT_EQ(set.fieldIndex(""), -1);
}

TEST(FeatureSet, AddFieldKeepsExistingFieldAndItsType)
{
    FeatureSet set = withFields({{"name", FieldType::Text}});
    set.features.push_back(featureWithId(1));
    set.features[0].values = {std::string("x")};
    // "NAME" finds "name" with case ignored, so its index comes back and the requested Integer
    // type is ignored.
    EXPECT_EQ(set.addField("NAME", FieldType::Integer), 0);
    ASSERT_EQ(set.fields.size(), 1u);
    EXPECT_EQ(set.fields[0].type, FieldType::Text);
    EXPECT_EQ(set.fields[0].name, "name");
}

TEST(FeatureSet, AddFieldResizesEveryFeaturesValues)
{
    FeatureSet set = withFields({{"a", FieldType::Text}});
    set.features.push_back(featureWithId(1));
    set.features.push_back(featureWithId(2));
    set.features[0].values = {std::string("kept")};
    set.features[1].values = {int64_t{1}, int64_t{2}, int64_t{3}}; // longer than the fields
    // The resize works both ways: the first feature grows from one value to two, the second is cut
    // from three to two.
    EXPECT_EQ(set.addField("b", FieldType::Double), 1);
    ASSERT_EQ(set.fields.size(), 2u);
    EXPECT_EQ(set.fields[1].type, FieldType::Double);
    for (const Feature &f : set.features)
        ASSERT_EQ(f.values.size(), 2u);
    EXPECT_EQ(std::get<vesk::gis::Text>(set.features[0].values[0]), "kept");
    // The slot gained by growing is default-constructed, which for a variant means its first
    // alternative, index 0.
    EXPECT_EQ(set.features[0].values[1].index(), 0u);
    // Surplus values are cut only from the end, so the 2 already in the second slot stays and now
    // sits under the new field.
    EXPECT_EQ(std::get<int64_t>(set.features[1].values[1]), 2);
}

TEST(FeatureSet, LabelFieldIndex)
{
    struct Case {
        std::initializer_list<Field> fields;
        int expected;
    };
    // The rank of the name decides, not the field order: Title beats an earlier ID, and NAME beats
    // an earlier label. An id serves when nothing better exists, even as an Integer. Names must
    // match whole, so "identifier" and "names" give -1.
    const Case cases[] = {
        {{{"ID", FieldType::Integer}, {"Title", FieldType::Text}}, 1},
        {{{"label", FieldType::Text}, {"NAME", FieldType::Text}}, 1},
        {{{"id", FieldType::Integer}}, 0},
        {{{"identifier", FieldType::Text}, {"names", FieldType::Text}}, -1},
        {{}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withFields(c.fields).labelFieldIndex(), c.expected);
}

TEST(FeatureSet, NextId)
{
    struct Case {
        std::vector<int64_t> ids;
        int64_t expected;
    };
    // The result is the largest id plus one, but at least 1: {5, 2, -7} gives 6, while {-3} would
    // give -2 and is raised to 1.
    const Case cases[] = {{{}, 1}, {{5, 2, -7}, 6}, {{-3}, 1}, {{0}, 1}, {{41}, 42}};
    for (const Case &c : cases) {
        FeatureSet set;
        for (int64_t id : c.ids)
            set.features.push_back(featureWithId(id));
        EXPECT_EQ(set.nextId(), c.expected);
    }
}

// A layer of every shape a geometry takes (points with and without
// altitude, several points in one feature, lines of several parts and an
// empty one, polygons with holes) and every value type keeps every field,
// value and coordinate bit for bit through copies, moves, the growth of its
// feature list and a field added later.
TEST(FeatureSet, LayerKeepsEverythingThroughCopiesMovesAndGrowth)
{
    FeatureSet layer = withFields({{"name", FieldType::Text},
                                   {"count", FieldType::Integer},
                                   {"ratio", FieldType::Double},
                                   {"flag", FieldType::Boolean},
                                   {"day", FieldType::Date}});
    layer.name = "mixed";
    // The layer's kind does not restrict its features; lines and polygons are added below too.
    layer.kind = GeometryKind::Point;
    const std::string longName(10000, 'n');
    // Plain nested vectors, so the expected data does not depend on how the geometry stores its
    // parts.
    struct Expected {
        std::vector<std::vector<Coord>> parts;
        std::vector<std::vector<std::vector<Coord>>> polygons;
        std::vector<Value> values;
    };
    std::vector<Expected> expected;
    const std::vector<std::vector<Coord>> shapes[] = {
        {{{8.5, 47.25}}},                                       // a point without altitude
        {{{-0.0, 0.0, 412.5}}},                                 // a point with altitude and a signed zero
        {{{1, 2, kNaN}, {3, 4, -7}, {kMax, -kMax, 0}}},         // several points in one feature
        {{{0, 0}, {1, 1}}, {}, {{5, 5, 1}, {6, 6, 2}, {7, 7}}}, // a line of three parts, one empty
        {{}},                                                   // one empty part
        {},                                                     // no part at all
    };
    // Columns follow the five fields above. The values are ones a careless conversion would spoil:
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, and -0.0, NaN and the
    // subnormal 1e-310 lose their bits easily.
    const Value valueRows[][5] = {
        {std::string("Alpha"), int64_t{3}, 0.5, true, std::string("2024-05-01")},
        {longName, int64_t{-9007199254740993}, -0.0, false, std::monostate{}},
        {std::string(), std::monostate{}, kNaN, std::monostate{}, std::string("2023-12-31")},
        {std::string("Z\xC3\xBCrich"), int64_t{INT64_MIN}, 1e-310, true, std::string("x")},
    };
    // Kind, shape and value row cycle with periods 7, 6 and 4. As 7 and 6 share no factor, each
    // shape turns up under both Point and Line: i = 3 is a Line with three parts, i = 9 a Point
    // with the same three.
    for (int i = 0; i < 600; ++i) {
        Feature f;
        // Ids run from -5 to 1792 in steps of 3, so an id never equals its index by a fixed
        // offset.
        f.id = i * 3 - 5;
        Expected want;
        if (i % 7 == 6) {
            f.geometry.kind = GeometryKind::Polygon;
            want.polygons = {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {4, 2}, {4, 4}}, {{6, 6, 1}, {8, 6}, {8, 8}}},
                             {{{20, 20}, {30, 20}, {30, 30}}}};
            f.geometry.polygons = want.polygons;
        } else {
            f.geometry.kind = i % 7 < 3 ? GeometryKind::Point : GeometryKind::Line;
            want.parts = shapes[i % 6];
            for (const auto &part : want.parts)
                f.geometry.parts.push_back(part);
        }
        for (const Value &v : valueRows[i % 4])
            want.values.push_back(v);
        f.values = want.values;
        layer.features.push_back(std::move(f)); // the list reallocates as it grows
        expected.push_back(std::move(want));
    }

    // A failed ASSERT here leaves only the lambda, so the later stages still run; the label tells
    // which stage broke.
    const auto check = [&expected](const FeatureSet &set, const char *what) {
        ASSERT_EQ(set.features.size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Feature &f = set.features[i];
            EXPECT_EQ(f.id, int64_t(i) * 3 - 5) << what;
            EXPECT_TRUE(sameParts(f.geometry.parts, expected[i].parts)) << what << " feature " << i;
            ASSERT_EQ(f.geometry.polygons.size(), expected[i].polygons.size()) << what << " feature " << i;
            for (std::size_t p = 0; p < expected[i].polygons.size(); ++p)
                EXPECT_TRUE(sameParts(PartList(f.geometry.polygons[p]), expected[i].polygons[p])) << what << i;
            // At least, not exactly, because the same check runs again once a sixth field has been
            // added.
            ASSERT_GE(f.values.size(), expected[i].values.size()) << what;
            for (std::size_t v = 0; v < expected[i].values.size(); ++v) {
                const Value &got = f.values[v];
                const Value &want = expected[i].values[v];
                ASSERT_EQ(got.index(), want.index()) << what << " feature " << i << " value " << v;
                // Doubles are compared by bits, since NaN is unequal to itself and -0.0 equals 0.0
                // under ==.
                if (want.index() == 3)
                    EXPECT_EQ(bitsOf(std::get<double>(got)), bitsOf(std::get<double>(want))) << what << i;
                else
                    EXPECT_EQ(got, want) << what << " feature " << i << " value " << v;
            }
        }
    };
    check(layer, "as built");
    FeatureSet copy = layer;
    check(copy, "copied");
    FeatureSet moved = std::move(copy);
    check(moved, "moved");
    EXPECT_TRUE(copy.features.empty());
    FeatureSet assigned;
    assigned = moved;
    check(assigned, "copy-assigned");
    // Asking for more than the current capacity forces a reallocation, whatever spare room the
    // copy had.
    assigned.features.reserve(assigned.features.capacity() * 2 + 1);
    check(assigned, "after the list moved");
    // The insert shifts all 600 features back by one and the erase shifts them forward again, so
    // each must survive being moved within the list.
    assigned.features.insert(assigned.features.begin(), featureWithId(1000));
    assigned.features.erase(assigned.features.begin());
    check(assigned, "after an insert and erase in front");

    // A field added to a big layer leaves no room behind in any feature.
    EXPECT_EQ(assigned.addField("added", FieldType::Integer), 5);
    check(assigned, "with a field added");
    for (const Feature &f : assigned.features) {
        // Five old values plus the new one, which stays empty at index 5.
        ASSERT_EQ(f.values.size(), 6u);
        EXPECT_EQ(f.values.capacity(), 6u);
        EXPECT_EQ(f.values[5].index(), 0u);
    }
}
