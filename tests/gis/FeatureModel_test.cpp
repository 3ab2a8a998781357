// The feature model: field lookup, ids, bounds, geometry predicates and
// attribute values.
#include "gis/FeatureSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::gis;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

FeatureSet withFields(std::initializer_list<Field> fields)
{
    FeatureSet set;
    set.fields = fields;
    return set;
}

Feature featureWithId(int64_t id)
{
    Feature f;
    f.id = id;
    return f;
}

} // namespace

TEST(FeatureSet, DefaultIsEmptyTable)
{
    const FeatureSet set;
    EXPECT_TRUE(set.name.empty());
    EXPECT_EQ(set.kind, GeometryKind::None);
    EXPECT_TRUE(set.fields.empty());
    EXPECT_TRUE(set.features.empty());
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
    b.name = "copy";
    b.fields[0].name = "other";
    b.features[0].geometry.parts[0][0].lon = 99;
    std::get<std::string>(b.features[0].values[0]) = "changed";
    EXPECT_EQ(a.name, "roads");
    EXPECT_EQ(a.fields[0].name, "name");
    EXPECT_EQ(a.features[0].geometry.parts[0][0].lon, 1);
    EXPECT_EQ(std::get<std::string>(a.features[0].values[0]), "A1");

    FeatureSet moved = std::move(b);
    EXPECT_EQ(moved.name, "copy");
    EXPECT_TRUE(b.features.empty());
    EXPECT_TRUE(b.fields.empty());
}

TEST(FeatureSet, FieldIndexPrefersExactMatchThenIgnoresAsciiCase)
{
    const FeatureSet set
        = withFields({{"name", FieldType::Text}, {"Name", FieldType::Text}, {"Größe", FieldType::Double}});
    EXPECT_EQ(set.fieldIndex("Name"), 1);
    EXPECT_EQ(set.fieldIndex("name"), 0);
    EXPECT_EQ(set.fieldIndex("NAME"), 0);
    EXPECT_EQ(set.fieldIndex("GRÖSSE"), -1); // only ASCII letters fold
    EXPECT_EQ(set.fieldIndex("gRöße"), 2);
    EXPECT_EQ(set.fieldIndex("nam"), -1);
    EXPECT_EQ(set.fieldIndex(""), -1);
}

TEST(FeatureSet, AddFieldKeepsExistingFieldAndItsType)
{
    FeatureSet set = withFields({{"name", FieldType::Text}});
    set.features.push_back(featureWithId(1));
    set.features[0].values = {std::string("x")};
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
    EXPECT_EQ(set.addField("b", FieldType::Double), 1);
    ASSERT_EQ(set.fields.size(), 2u);
    EXPECT_EQ(set.fields[1].type, FieldType::Double);
    for (const Feature &f : set.features)
        ASSERT_EQ(f.values.size(), 2u);
    EXPECT_EQ(std::get<std::string>(set.features[0].values[0]), "kept");
    EXPECT_EQ(set.features[0].values[1].index(), 0u);
    EXPECT_EQ(std::get<int64_t>(set.features[1].values[1]), 2);
}

TEST(FeatureSet, LabelFieldIndex)
{
    struct Case {
        std::initializer_list<Field> fields;
        int expected;
    };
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
    const Case cases[] = {{{}, 1}, {{5, 2, -7}, 6}, {{-3}, 1}, {{0}, 1}, {{41}, 42}};
    for (const Case &c : cases) {
        FeatureSet set;
        for (int64_t id : c.ids)
            set.features.push_back(featureWithId(id));
        EXPECT_EQ(set.nextId(), c.expected);
    }
}

TEST(Bounds, EmptyBoxIsInvalid)
{
    const Bounds empty;
    EXPECT_EQ(empty.minX, kMax);
    EXPECT_EQ(empty.minY, kMax);
    EXPECT_EQ(empty.maxX, -kMax);
    EXPECT_EQ(empty.maxY, -kMax);
    EXPECT_FALSE(empty.contains(0, 0));
    EXPECT_FALSE(empty.intersects(Bounds{-10, -10, 10, 10}));
    EXPECT_FALSE((Bounds{-10, -10, 10, 10}).intersects(empty));
    EXPECT_FALSE((Bounds{kNaN, 0, 1, 1}).contains(0.5, 0.5));

    FeatureSet none;
    EXPECT_FALSE(none.bounds().contains(0, 0));
    FeatureSet noCoords;
    Feature f;
    f.geometry.kind = GeometryKind::Line;
    f.geometry.parts.emplace_back();
    noCoords.features.push_back(f);
    const Bounds b = noCoords.bounds();
    EXPECT_EQ(b.minX, kMax);
    EXPECT_EQ(b.maxY, -kMax);
}

TEST(Bounds, EdgesAndCornersCount)
{
    const Bounds box{0, 0, 10, 10};
    EXPECT_TRUE(box.contains(10, 5));
    EXPECT_TRUE(box.contains(0, 0));
    EXPECT_FALSE(box.contains(10.000001, 5));
    EXPECT_TRUE(box.intersects(Bounds{10, 10, 20, 20})); // corner
    EXPECT_TRUE(box.intersects(Bounds{10, -5, 20, 5})); // edge
    EXPECT_FALSE(box.intersects(Bounds{10.5, 0, 20, 10})); // apart
}

TEST(Bounds, PointsWithANonFiniteCoordinateNeverEnterABox)
{
    // A point with NaN or an infinity on either axis is no place: neither of
    // its coordinates enters the box, and a box holding one is not valid.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, y;
    } bad[] = {{kNaN, 4}, {1, kNaN}, {inf, 46}, {-inf, 46}, {10, inf}, {10, -inf}, {inf, -inf}, {kNaN, kNaN}};
    for (const auto &p : bad) {
        SCOPED_TRACE(std::to_string(p.x) + " " + std::to_string(p.y));
        Bounds box;
        box.extend(p.x, p.y);
        EXPECT_EQ(box.minX, kMax);
        EXPECT_EQ(box.minY, kMax);
        EXPECT_EQ(box.maxX, -kMax);
        EXPECT_EQ(box.maxY, -kMax);
        box.extend(10, 50);
        box.extend(p.x, p.y);
        box.extend(11, 51);
        EXPECT_EQ(box.minX, 10);
        EXPECT_EQ(box.minY, 50);
        EXPECT_EQ(box.maxX, 11);
        EXPECT_EQ(box.maxY, 51);
        EXPECT_TRUE(box.isValid());

        // A box made by hand with such a corner is not valid, and uniting
        // it changes nothing.
        Bounds made{0, 0, 20, 60};
        if (std::isfinite(p.x))
            made.maxY = p.y;
        else
            made.maxX = p.x;
        EXPECT_FALSE(made.isValid());
        EXPECT_FALSE(made.contains(0.5, 0.5));
        EXPECT_FALSE(made.intersects(box));
        Bounds united = box;
        united.unite(made);
        EXPECT_EQ(united.minX, 10);
        EXPECT_EQ(united.maxY, 51);
    }
    // The same through a layer: the good points give the box.
    FeatureSet set;
    set.kind = GeometryKind::Point;
    set.features.push_back(featureWithId(1));
    set.features[0].geometry = makePoint(10, 50);
    set.features.push_back(featureWithId(2));
    set.features[1].geometry = makePoint(inf, 46);
    const Bounds layerBox = set.bounds();
    EXPECT_EQ(layerBox.minY, 50);
    EXPECT_EQ(layerBox.maxX, 10);
}

TEST(Bounds, UniteIgnoresInvalidBoxes)
{
    Bounds box{0, 0, 1, 1};
    box.unite(Bounds{});
    box.unite(Bounds{5, 5, 4, 6}); // upside down
    box.unite(Bounds{kNaN, 0, 9, 9});
    EXPECT_EQ(box.maxX, 1);
    EXPECT_EQ(box.maxY, 1);
    box.unite(Bounds{-2, 3, -1, 4});
    EXPECT_EQ(box.minX, -2);
    EXPECT_EQ(box.maxY, 4);
}

TEST(Geometry, BoundsOfSkipsHolesAndUsesPartsWhateverTheKind)
{
    Geometry g = makePolygon({{0, 0}, {4, 0}, {4, 4}});
    g.polygons[0].push_back({{-10, -10}, {-9, -10}, {-9, -9}}); // a hole far away
    Bounds b = boundsOf(g);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxX, 4);
    g.polygons.emplace_back(); // a polygon without rings adds nothing
    g.parts.push_back({{20, 30}}); // parts count even for a polygon kind
    b = boundsOf(g);
    EXPECT_EQ(b.maxX, 20);
    EXPECT_EQ(b.maxY, 30);
}

TEST(Geometry, IsEmptyAndVertexCount)
{
    struct Case {
        const char *what;
        Geometry geometry;
        bool empty;
        std::size_t vertices;
    };
    Geometry twoPartsOneEmpty;
    twoPartsOneEmpty.kind = GeometryKind::Line;
    twoPartsOneEmpty.parts = {{}, {{1, 1}}};
    Geometry noParts;
    noParts.kind = GeometryKind::Point;
    Geometry tableWithCoords;
    tableWithCoords.parts = {{{1, 1}}};
    Geometry holeOnly = makePolygon({{0, 0}, {1, 1}});
    holeOnly.polygons[0].push_back({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const Case cases[] = {
        {"point", makePoint(1, 2), false, 1},
        {"no parts", noParts, true, 0},
        {"empty line", makeLine({}), true, 0},
        {"line with one non-empty part", twoPartsOneEmpty, false, 1},
        {"triangle", makePolygon({{0, 0}, {1, 0}, {1, 1}}), false, 3},
        {"two-coordinate ring", makePolygon({{0, 0}, {1, 0}}), true, 2},
        {"outer ring too short, hole long", holeOnly, true, 6},
        {"table kind with coordinates", tableWithCoords, true, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.geometry.isEmpty(), c.empty) << c.what;
        EXPECT_EQ(c.geometry.vertexCount(), c.vertices) << c.what;
    }
}

TEST(Geometry, Makers)
{
    const Geometry p = makePoint(7.5, 47.25);
    ASSERT_EQ(p.kind, GeometryKind::Point);
    ASSERT_EQ(p.parts.size(), 1u);
    ASSERT_EQ(p.parts[0].size(), 1u);
    EXPECT_EQ(p.parts[0][0].lon, 7.5);
    EXPECT_EQ(p.parts[0][0].lat, 47.25);
    EXPECT_TRUE(std::isnan(p.parts[0][0].alt));
    EXPECT_TRUE(p.polygons.empty());

    const Geometry l = makeLine({});
    EXPECT_EQ(l.kind, GeometryKind::Line);
    EXPECT_EQ(l.parts.size(), 1u);

    const Geometry a = makePolygon({{0, 0}, {1, 0}, {1, 1}});
    ASSERT_EQ(a.polygons.size(), 1u);
    ASSERT_EQ(a.polygons[0].size(), 1u);
    EXPECT_EQ(a.polygons[0][0].size(), 3u);
    EXPECT_TRUE(a.parts.empty());
}

TEST(Names, DisplayNames)
{
    EXPECT_STREQ(fieldTypeName(FieldType::Text), "Text");
    EXPECT_STREQ(fieldTypeName(FieldType::Integer), "Integer");
    EXPECT_STREQ(fieldTypeName(FieldType::Double), "Double");
    EXPECT_STREQ(fieldTypeName(FieldType::Boolean), "Boolean");
    EXPECT_STREQ(fieldTypeName(FieldType::Date), "Date");
    EXPECT_STREQ(fieldTypeName(static_cast<FieldType>(17)), "Text");
    EXPECT_STREQ(geometryKindName(GeometryKind::None), "Table");
    EXPECT_STREQ(geometryKindName(GeometryKind::Point), "Point");
    EXPECT_STREQ(geometryKindName(GeometryKind::Line), "Line");
    EXPECT_STREQ(geometryKindName(GeometryKind::Polygon), "Polygon");
    EXPECT_STREQ(geometryKindName(static_cast<GeometryKind>(-1)), "Table");
}

TEST(Value, IsNull)
{
    EXPECT_TRUE(isNull(Value{}));
    EXPECT_TRUE(isNull(Value{kNaN}));
    EXPECT_TRUE(isNull(Value{kInf}));
    EXPECT_TRUE(isNull(Value{-kInf}));
    EXPECT_FALSE(isNull(Value{std::string()}));
    EXPECT_FALSE(isNull(Value{false}));
    EXPECT_FALSE(isNull(Value{int64_t{0}}));
    EXPECT_FALSE(isNull(Value{0.0}));
    EXPECT_EQ(Value{std::string("x")}.index(), 4u);
    EXPECT_EQ(Value{int64_t{1}}.index(), 2u);
}

TEST(Value, ToNumber)
{
    struct Case {
        Value value;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {Value{}, std::nullopt},
        {Value{true}, 1.0},
        {Value{false}, 0.0},
        {Value{int64_t{-42}}, -42.0},
        {Value{int64_t{9007199254740993}}, 9007199254740992.0},
        {Value{2.5}, 2.5},
        {Value{kNaN}, std::nullopt},
        {Value{-kInf}, std::nullopt},
        {Value{std::string("")}, std::nullopt},
        {Value{std::string(" ")}, 0.0},
        {Value{std::string(" 12 ")}, 12.0},
        {Value{std::string("0x1A")}, 26.0},
        {Value{std::string("abc")}, std::nullopt},
        {Value{std::string("Infinity")}, std::nullopt},
        {Value{std::string("1e400")}, std::nullopt},
        {Value{std::string("1,5")}, std::nullopt},
        {Value{std::string("-.5e1")}, -5.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toNumber(c.value), c.expected) << valueToText(c.value);
}

TEST(Value, ValueToText)
{
    struct Case {
        Value value;
        int digits;
        const char *expected;
    };
    const Case cases[] = {
        {Value{}, -1, ""},
        {Value{true}, -1, "true"},
        {Value{false}, 3, "false"},
        {Value{int64_t{-9223372036854775807 - 1}}, -1, "-9223372036854775808"},
        {Value{int64_t{120}}, 2, "120"},
        {Value{0.1 + 0.2}, -1, "0.30000000000000004"},
        {Value{0.1 + 0.2}, 2, "0.30"},
        {Value{kInf}, -1, ""},
        {Value{kNaN}, 2, ""},
        {Value{1e21}, -1, "1e+21"},
        {Value{-1.5}, -1, "-1.5"},
        {Value{2.5}, 0, "3"},
        {Value{1.005}, 2, "1.00"},
        {Value{std::string("as is")}, 2, "as is"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueToText(c.value, c.digits), c.expected);
}

TEST(Value, CompareValues)
{
    struct Case {
        Value a;
        Value b;
        int expected;
    };
    const Case cases[] = {
        {Value{}, Value{int64_t{5}}, 1},
        {Value{int64_t{5}}, Value{}, -1},
        {Value{}, Value{kNaN}, 0},
        {Value{true}, Value{int64_t{1}}, 0},
        {Value{2.5}, Value{std::string("10")}, 1},
        {Value{int64_t{10}}, Value{std::string("9")}, -1},
        {Value{int64_t{10}}, Value{int64_t{9}}, 1},
        {Value{-0.0}, Value{0.0}, 0},
        {Value{std::string("ab")}, Value{std::string("abc")}, -1},
        {Value{std::string("abc")}, Value{std::string("abc")}, 0},
        {Value{std::string("\xC3\xA9")}, Value{std::string("z")}, 1}, // bytes compare unsigned
        {Value{std::string("")}, Value{}, -1},
        {Value{false}, Value{std::string("false")}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareValues(c.a, c.b), c.expected) << valueToText(c.a) << " vs " << valueToText(c.b);
}
