// The feature model: field lookup, ids, bounds, geometry predicates,
// attribute values and the lists a geometry holds its coordinates in.
#include "gis/FeatureSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace vesk::gis;

namespace {

// NaN compares unequal even to itself, so results that may hold it are checked below through
// std::isnan, isNull or bitsOf and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest finite double. An empty Bounds starts with its minimums at kMax and its maximums at
// -kMax, the wrong way round.
constexpr double kMax = std::numeric_limits<double>::max();

// Sets the field list directly and not through addField, which returns the existing field when a
// name differs only in case. That lets a test put "name" and "Name" side by side.
FeatureSet withFields(std::initializer_list<Field> fields)
{
    FeatureSet set;
    set.fields = fields;
    return set;
}

// Only the id is set. The values stay empty whatever fields the layer has, until a test fills them
// or addField resizes them.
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
    // The numbers behind the enumerators are pinned, so putting a new one in front of these fails
    // here.
    EXPECT_EQ(static_cast<int>(GeometryKind::Polygon), 3);
    EXPECT_EQ(static_cast<int>(FieldType::Date), 4);
}

// Changes the copy at each depth (layer name, field, coordinate, value) and then reads the
// original. A list shared between the two at any of these levels would show up as a changed value
// in a.
TEST(FeatureSet, CopiesAreDeep)
{
    FeatureSet a;
    a.name = "roads";
    a.kind = GeometryKind::Line;
    a.addField("name", FieldType::Text);
    Feature f;
    f.id = 1;
    f.geometry = makeLine({{1, 2}, {3, 4}});
    // The row is filled by hand to match the one field. addField ran while the layer had no
    // features, so it had no row to resize.
    f.values = {std::string("A1")};
    a.features.push_back(f);

    FeatureSet b = a;
    b.name = "copy";
    b.fields[0].name = "other";
    b.features[0].geometry.parts[0][0].lon = 99;
    std::get<vesk::gis::Text>(b.features[0].values[0]) = "changed";
    EXPECT_EQ(a.name, "roads");
    EXPECT_EQ(a.fields[0].name, "name");
    EXPECT_EQ(a.features[0].geometry.parts[0][0].lon, 1);
    EXPECT_EQ(std::get<vesk::gis::Text>(a.features[0].values[0]), "A1");

    // b is read after the move on purpose: the feature and field lists of a moved-from layer must
    // be empty, not merely valid.
    FeatureSet moved = std::move(b);
    EXPECT_EQ(moved.name, "copy");
    EXPECT_TRUE(b.features.empty());
    EXPECT_TRUE(b.fields.empty());
}

// An exact match wins wherever it stands: "Name" gives 1 although "name" at 0 would match without
// regard to case. "NAME" has no exact match, so the first field that folds to it, 0, is taken.
TEST(FeatureSet, FieldIndexPrefersExactMatchThenIgnoresAsciiCase)
{
    const FeatureSet set
        = withFields({{"name", FieldType::Text}, {"Name", FieldType::Text}, {"Größe", FieldType::Double}});
    EXPECT_EQ(set.fieldIndex("Name"), 1);
    EXPECT_EQ(set.fieldIndex("name"), 0);
    EXPECT_EQ(set.fieldIndex("NAME"), 0);
    EXPECT_EQ(set.fieldIndex("GRÖSSE"), -1); // only ASCII letters fold
    // G and R fold as ASCII letters while the bytes of ö and ß are the same in both spellings, so
    // this matches. An upper-case Ö has other bytes and would not.
    EXPECT_EQ(set.fieldIndex("gRöße"), 2);
    EXPECT_EQ(set.fieldIndex("nam"), -1);
    EXPECT_EQ(set.fieldIndex(""), -1);
}

// Adding a name that is already there, compared without regard to case, returns the index of that
// field. The requested type is ignored and the old spelling stays, so callers must not assume the
// field has the type they asked for.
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

// After addField each row has exactly as many values as there are fields. The short row (one
// value) is padded to two and the long one (1, 2, 3) is cut to two, losing the 3.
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
    EXPECT_EQ(std::get<vesk::gis::Text>(set.features[0].values[0]), "kept");
    // Index 0 is the empty alternative of Value, so a padded place reads as null and not as 0.0,
    // even for a Double field.
    EXPECT_EQ(set.features[0].values[1].index(), 0u);
    // A surplus value that falls under the new field stays as it is: the integer 2 now sits in
    // "b", a Double field, without being converted or cleared.
    EXPECT_EQ(std::get<int64_t>(set.features[1].values[1]), 2);
}

// The order of preferred names decides, not the order of the fields: "NAME" at 1 beats "label" at
// 0, and "Title" beats "ID". "id" alone is still accepted, but "identifier" and "names" are not,
// because whole names are compared.
TEST(FeatureSet, LabelFieldIndex)
{
    // An initializer_list only refers to its elements. The arrays behind it last as long as cases
    // because the table is initialised in place with braces; a Case that is assigned to or
    // returned from a function would be left pointing at dead elements.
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

// The next id is one above the highest, but at least 1. Ids 5, 2 and -7 give 6, while -3 alone
// gives 1 and not -2, and an empty layer also starts at 1.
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
    // Each comparison with NaN is false, so a containment test that only asks whether the point
    // lies outside would accept this box. The NaN corner has to be rejected as such.
    EXPECT_FALSE((Bounds{kNaN, 0, 1, 1}).contains(0.5, 0.5));

    FeatureSet none;
    EXPECT_FALSE(none.bounds().contains(0, 0));
    FeatureSet noCoords;
    Feature f;
    f.geometry.kind = GeometryKind::Line;
    // The feature has a part, but the part has no coordinates. Nothing extends the box, so
    // bounds() must return the starting values and not a box around 0, 0.
    f.geometry.parts.emplace_back();
    noCoords.features.push_back(f);
    const Bounds b = noCoords.bounds();
    EXPECT_EQ(b.minX, kMax);
    EXPECT_EQ(b.maxY, -kMax);
}

// Boxes are closed: a point on the border is inside, and two boxes sharing only the corner 10, 10
// intersect. There is no tolerance, so 10.000001 is already outside.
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
    // Each pair has at least one bad coordinate, and most keep a finite partner. The partner shows
    // whether a point is refused as a whole: taking the axes one by one would let the 46 of {inf,
    // 46} into the box.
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
        // The bad point goes in between two good ones, so it must neither change a box that
        // already has an extent nor stop later points from counting.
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
        // Puts the bad coordinate into the upper corner: a finite x means that y is the bad one.
        // With +inf the box 0 to inf is still the right way round, so only a check for finite
        // values can turn it down.
        if (std::isfinite(p.x))
            made.maxY = p.y;
        else
            made.maxX = p.x;
        EXPECT_FALSE(made.isValid());
        EXPECT_FALSE(made.contains(0.5, 0.5));
        // box spans 10 to 11 and 50 to 51, well within the 0 to 20 and 0 to 60 that made started
        // from. The answer is false because made is invalid, not because the two lie apart.
        EXPECT_FALSE(made.intersects(box));
        Bounds united = box;
        united.unite(made);
        // Taking made in would pull minX down to 0, so 10 shows that it was skipped as a whole.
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
    // If the finite half of the point (inf, 46) were used, minY would be 46.
    EXPECT_EQ(layerBox.minY, 50);
    EXPECT_EQ(layerBox.maxX, 10);
}

TEST(Bounds, UniteIgnoresInvalidBoxes)
{
    Bounds box{0, 0, 1, 1};
    box.unite(Bounds{});
    // Only the x axis is reversed here (5 to 4). The y axis is in order, so a check for each axis
    // alone would raise maxY to 6.
    box.unite(Bounds{5, 5, 4, 6}); // upside down
    box.unite(Bounds{kNaN, 0, 9, 9});
    EXPECT_EQ(box.maxX, 1);
    EXPECT_EQ(box.maxY, 1);
    // The two boxes do not touch. The result spans both and the gap between them: x from -2 to 1
    // and y from 0 to 4.
    box.unite(Bounds{-2, 3, -1, 4});
    EXPECT_EQ(box.minX, -2);
    EXPECT_EQ(box.maxY, 4);
}

TEST(Geometry, BoundsOfSkipsHolesAndUsesPartsWhateverTheKind)
{
    Geometry g = makePolygon({{0, 0}, {4, 0}, {4, 4}});
    // The first ring of a polygon is its outline and the later ones are holes. This hole lies
    // outside the outline, which real data should not have, but it makes the rule visible: if
    // holes were read, minX would be -10 and not 0.
    g.polygons[0].push_back({{-10, -10}, {-9, -10}, {-9, -9}}); // a hole far away
    Bounds b = boundsOf(g);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxX, 4);
    g.polygons.emplace_back(); // a polygon without rings adds nothing
    g.parts.push_back({{20, 30}}); // parts count even for a polygon kind
    b = boundsOf(g);
    // The box now joins the outline, 0 to 4, with the lone part coordinate 20, 30. Code that fills
    // parts on a polygon therefore moves its bounds.
    EXPECT_EQ(b.maxX, 20);
    EXPECT_EQ(b.maxY, 30);
}

// Emptiness and vertex count answer different questions. A polygon whose outline has fewer than
// three coordinates is empty, yet its coordinates are still counted: an outline of 2 and a hole of
// 4 give 6. A geometry of kind None is empty even when a part holds a coordinate.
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
    // A coordinate made without an altitude carries NaN there and not 0, so a missing height stays
    // distinct from sea level.
    EXPECT_TRUE(std::isnan(p.parts[0][0].alt));
    EXPECT_TRUE(p.polygons.empty());

    const Geometry l = makeLine({});
    EXPECT_EQ(l.kind, GeometryKind::Line);
    // A line made from nothing still has one part, with no coordinates in it. A non-empty parts
    // list therefore does not mean that there is anything to draw.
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
    // A number outside the enumeration gets a usable name and not a null pointer: field types fall
    // back to "Text" and geometry kinds to "Table".
    EXPECT_STREQ(fieldTypeName(static_cast<FieldType>(17)), "Text");
    EXPECT_STREQ(geometryKindName(GeometryKind::None), "Table");
    EXPECT_STREQ(geometryKindName(GeometryKind::Point), "Point");
    EXPECT_STREQ(geometryKindName(GeometryKind::Line), "Line");
    EXPECT_STREQ(geometryKindName(GeometryKind::Polygon), "Polygon");
    EXPECT_STREQ(geometryKindName(static_cast<GeometryKind>(-1)), "Table");
}

// Null covers the empty alternative and also doubles that are NaN or infinite. An empty string,
// false and zero are real values and do not count as null.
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
    // The position of each type inside Value is pinned. The layer test further down relies on it
    // when it picks out doubles by index 3 and nulls by index 0.
    EXPECT_EQ(Value{std::string("x")}.index(), 4u);
    EXPECT_EQ(Value{int64_t{1}}.index(), 2u);
}

// Text is trimmed before it is read: " 12 " gives 12. A blank " " gives 0, yet a string of length
// zero gives no number. Hexadecimal is accepted, a decimal comma is not, and a result that is not
// finite, such as 1e400, gives nothing. The integer 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so it becomes the even neighbour ending in 2.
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

// With -1 digits a double is written so that it reads back as the same number; otherwise digits is
// the count of decimals. It affects doubles only, so the integer 120 stays "120". 2.5 with 0
// digits gives "3", where rounding halves to even would give "2". 1.005 gives "1.00" because the
// nearest double lies just below 1.005.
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

// Nulls sort last and equal each other, NaN included. Two values that are numbers or booleans
// compare as numbers, so 10 is above 9 and true equals 1. As soon as one side is text, both
// compare as text: 10 against "9" gives -1 because "1" comes before "9", and false equals "false".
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

namespace {

// The bits of a double, so that NaN altitudes and signed zeros compare.
uint64_t bitsOf(double d)
{
    uint64_t bits;
    // Copying the bytes is the defined way to see the bits; reading a double through an integer
    // pointer would break the aliasing rules.
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The same coordinates, bit for bit, in a part held by the geometry and a
// plain list of lists kept beside it as the expected value.
::testing::AssertionResult sameParts(const PartList &got, const std::vector<std::vector<Coord>> &want)
{
    // Sizes are compared before anything is indexed, here for the parts and below for the
    // coordinates, so a list that is too short gives a message and not a read past its end.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " parts, expected " << want.size();
    for (std::size_t p = 0; p < want.size(); ++p) {
        if (got[p].size() != want[p].size())
            return ::testing::AssertionFailure()
                << "part " << p << ": " << got[p].size() << " coordinates, expected " << want[p].size();
        for (std::size_t i = 0; i < want[p].size(); ++i) {
            const Coord &a = got[p][i];
            const Coord &b = want[p][i];
            if (bitsOf(a.lon) != bitsOf(b.lon) || bitsOf(a.lat) != bitsOf(b.lat) || bitsOf(a.alt) != bitsOf(b.alt))
                return ::testing::AssertionFailure() << "part " << p << " coordinate " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

namespace {

// A list type a geometry holds its parts, coordinates or polygons in,
// checked step by step against std::vector doing the same: growing out of
// the in-place slot or the empty box, shrinking back, inserting and erasing
// (also elements taken from the list itself), copies and moves.
template <class Ints> // of std::string, an element that owns memory
void expectLikeStdVector()
{
    // Each step does the same thing to both lists. apply is a plain function pointer, so the
    // lambdas in the table cannot capture anything.
    struct Step {
        const char *what;
        void (*apply)(Ints &, std::vector<std::string> &);
    };
    const std::string longText(40, 'x'); // past the short-string room
    // Static because the lambdas below capture nothing and still need the text. Each instantiation
    // of the template has its own copy, which is filled anew on each call.
    static std::string text;
    text = longText;
    const Step steps[] = {
        {"push into the slot", [](Ints &a, std::vector<std::string> &b) { a.push_back(text + "1"); b.push_back(text + "1"); }},
        {"push out of the slot", [](Ints &a, std::vector<std::string> &b) { a.push_back("2"); b.push_back("2"); }},
        {"push its own front while full",
            [](Ints &a, std::vector<std::string> &b) {
                // Leaves no spare room, so the next push must get a new block while its argument
                // still refers to an element of the old one. The element has to be copied before
                // the old block is given up.
                a.shrink_to_fit();
                a.push_back(a.front());
                b.push_back(b.front());
            }},
        {"emplace", [](Ints &a, std::vector<std::string> &b) { a.emplace_back(3, 'e'); b.emplace_back(3, 'e'); }},
        {"insert in the middle",
            [](Ints &a, std::vector<std::string> &b) {
                a.insert(a.begin() + 1, "mid");
                b.insert(b.begin() + 1, "mid");
            }},
        {"insert its own range at the front",
            [](Ints &a, std::vector<std::string> &b) {
                a.insert(a.begin(), a.begin() + 1, a.end());
                b.insert(b.begin(), b.begin() + 1, b.end());
            }},
        {"insert a list into room already there",
            [](Ints &a, std::vector<std::string> &b) {
                // Makes room first, so that the insert has to shift the existing elements within
                // the block and does not rebuild the list in a new one.
                a.reserve(a.size() + 2);
                a.insert(a.begin() + 2, {"p", "q"});
                b.insert(b.begin() + 2, {"p", "q"});
            }},
        {"erase a range",
            [](Ints &a, std::vector<std::string> &b) {
                a.erase(a.begin() + 1, a.begin() + 4);
                b.erase(b.begin() + 1, b.begin() + 4);
            }},
        {"erase one", [](Ints &a, std::vector<std::string> &b) { a.erase(a.begin()); b.erase(b.begin()); }},
        {"resize down", [](Ints &a, std::vector<std::string> &b) { a.resize(1); b.resize(1); }},
        {"shrink back into the slot", [](Ints &a, std::vector<std::string> &) { a.shrink_to_fit(); }},
        {"resize up with a value",
            [](Ints &a, std::vector<std::string> &b) {
                // The fill value is an element of the list itself, which has just been shrunk to
                // one. Growing to five moves that element, so the value must be taken before its
                // old place is gone.
                a.resize(5, a.front());
                b.resize(5, b.front());
            }},
        {"pop", [](Ints &a, std::vector<std::string> &b) { a.pop_back(); b.pop_back(); }},
        {"assign a list", [](Ints &a, std::vector<std::string> &b) { a = {"only"}; b = {"only"}; }},
        {"copy of one",
            [](Ints &a, std::vector<std::string> &b) {
                const Ints copy = a;
                a = copy;
                b = std::vector<std::string>(b);
            }},
        {"move of one leaves the source empty",
            [](Ints &a, std::vector<std::string> &b) {
                // An element in the in-place slot cannot change owner by handing over a pointer.
                // The move has to carry the element across and then empty the source, a different
                // path from the move of a heap block.
                a.shrink_to_fit(); // back in the slot
                Ints taken = std::move(a);
                EXPECT_TRUE(a.empty());
                a = std::move(taken);
                EXPECT_TRUE(taken.empty());
                (void)b;
            }},
        {"grow by resize", [](Ints &a, std::vector<std::string> &b) { a.resize(40); b.resize(40); }},
        {"move of many",
            [](Ints &a, std::vector<std::string> &b) {
                // Here the list has 40 elements and so holds a block that can change hands. The
                // swap then puts the contents back into a, because the loop compares a with b
                // after each step.
                Ints taken(std::move(a));
                EXPECT_TRUE(a.empty());
                a.swap(taken);
                (void)b;
            }},
        {"from and to std::vector",
            [](Ints &a, std::vector<std::string> &b) {
                // The conversion to std::vector is explicit, so it needs the cast. The way back is
                // tried twice: through the constructor here and through the return to mine, which
                // is compared after the step.
                const auto plain = static_cast<std::vector<std::string>>(a);
                a = Ints(plain);
                b = plain;
            }},
        {"clear", [](Ints &a, std::vector<std::string> &b) { a.clear(); b.clear(); }},
        {"push after clear", [](Ints &a, std::vector<std::string> &b) { a.push_back("z"); b.push_back("z"); }},
    };
    // Both lists live through all the steps, so the order of the table matters. Erasing a range
    // needs at least four elements and popping needs one, and the earlier steps leave them there.
    // A new step must keep the sizes that later ones count on.
    Ints mine;
    std::vector<std::string> theirs;
    for (const Step &step : steps) {
        step.apply(mine, theirs);
        ASSERT_EQ(std::vector<std::string>(mine.begin(), mine.end()), theirs) << step.what;
        ASSERT_EQ(mine.size(), theirs.size()) << step.what;
        ASSERT_EQ(mine.empty(), theirs.empty()) << step.what;
        // front() and back() are undefined on an empty std::vector, which is the state after the
        // "clear" step.
        if (!theirs.empty()) {
            EXPECT_EQ(mine.front(), theirs.front()) << step.what;
            EXPECT_EQ(mine.back(), theirs.back()) << step.what;
            EXPECT_EQ(mine.at(mine.size() - 1), theirs.back()) << step.what;
        }
        // The index just past the end must throw, also on an empty list, where it is 0.
        EXPECT_THROW((void)mine.at(mine.size()), std::out_of_range) << step.what;
        EXPECT_GE(mine.capacity(), mine.size()) << step.what;
    }
}

} // namespace

TEST(GeometryParts, BehaveLikeStdVector)
{
    {
        // Both instantiations report failures from the same lines, so the trace is what tells
        // which list type went wrong.
        SCOPED_TRACE("InlineVector");
        expectLikeStdVector<InlineVector<std::string>>();
    }
    {
        SCOPED_TRACE("BoxedVector");
        expectLikeStdVector<BoxedVector<std::string>>();
    }
}

// The polygon list of a geometry without polygons is one pointer and holds
// no block; emptied, it gives its block back; moved, the block (and so every
// ring in it) moves along unchanged.
TEST(GeometryParts, PolygonListIsOnePointerAndHoldsNothingWhenEmpty)
{
    // With a single pointer in the object, the size and capacity have to live in the block it
    // points to. A null pointer must therefore stand for size 0 and capacity 0.
    static_assert(sizeof(PolygonList) == sizeof(void *));
    Geometry point = makePoint(1, 2);
    EXPECT_EQ(point.polygons.data(), nullptr);
    EXPECT_EQ(point.polygons.capacity(), 0u);
    EXPECT_EQ(point.polygons.begin(), point.polygons.end());
    // Copying an empty list must not allocate a block just to hold a size of zero.
    const Geometry copy = point;
    EXPECT_EQ(copy.polygons.data(), nullptr);

    Geometry area = makePolygon({{0, 0}, {1, 0}, {1, 1}});
    area.polygons.push_back({{{5, 5}, {6, 5}, {6, 6}}, {{5.2, 5.2}, {5.4, 5.2}, {5.4, 5.4}}});
    // Remembers where the coordinates of the second polygon's outline lie. The same address after
    // the move shows that the block was handed over and not copied.
    const auto *firstRing = area.polygons[1][0].data();
    Geometry moved = std::move(area);
    EXPECT_TRUE(area.polygons.empty());
    EXPECT_EQ(area.polygons.data(), nullptr);
    ASSERT_EQ(moved.polygons.size(), 2u);
    EXPECT_EQ(moved.polygons[1][0].data(), firstRing);
    EXPECT_EQ(moved.polygons[1][1][2].lat, 5.4);

    Geometry copied = moved;
    ASSERT_EQ(copied.polygons.size(), 2u);
    EXPECT_NE(copied.polygons.data(), moved.polygons.data()) << "a copy is deep";
    copied.polygons[0][0][0].lon = 9;
    EXPECT_EQ(moved.polygons[0][0][0].lon, 0.0);

    copied.polygons.erase(copied.polygons.begin(), copied.polygons.end());
    EXPECT_TRUE(copied.polygons.empty());
    // Erasing makes the list empty but need not release its block, so the null pointer is expected
    // only after this call. The clear() that follows must cope with having no block.
    copied.polygons.shrink_to_fit();
    EXPECT_EQ(copied.polygons.data(), nullptr);
    copied.polygons.clear();
    EXPECT_EQ(copied.polygons.data(), nullptr);
}

// A layer of every shape a geometry takes (points with and without
// altitude, several points in one feature, lines of several parts and an
// empty one, polygons with holes) and every value type keeps every field,
// value and coordinate bit for bit through copies, moves, the growth of its
// feature list and a field added later.
TEST(FeatureSet, LayerKeepsEverythingThroughCopiesMovesAndGrowth)
{
    FeatureSet layer = withFields({{"name", FieldType::Text}, {"count", FieldType::Integer},
        {"ratio", FieldType::Double}, {"flag", FieldType::Boolean}, {"day", FieldType::Date}});
    layer.name = "mixed";
    layer.kind = GeometryKind::Point;
    const std::string longName(10000, 'n');
    // The expected contents are kept in plain std::vector, apart from the list types under test,
    // so a mistake in those types cannot change both sides alike.
    struct Expected {
        std::vector<std::vector<Coord>> parts;
        std::vector<std::vector<std::vector<Coord>>> polygons;
        std::vector<Value> values;
    };
    std::vector<Expected> expected;
    const std::vector<std::vector<Coord>> shapes[] = {
        {{{8.5, 47.25}}},                                      // a point without altitude
        {{{-0.0, 0.0, 412.5}}},                                // a point with altitude and a signed zero
        {{{1, 2, kNaN}, {3, 4, -7}, {kMax, -kMax, 0}}},        // several points in one feature
        {{{0, 0}, {1, 1}}, {}, {{5, 5, 1}, {6, 6, 2}, {7, 7}}}, // a line of three parts, one empty
        {{}},                                                  // one empty part
        {},                                                    // no part at all
    };
    // One value for each of the five fields, in field order; dates are held as text. The values
    // are easily damaged: -9007199254740993 changes if it passes through a double, -0.0 can lose
    // its sign, and 1e-310 is subnormal and becomes 0 if small numbers are flushed.
    const Value valueRows[][5] = {
        {std::string("Alpha"), int64_t{3}, 0.5, true, std::string("2024-05-01")},
        {longName, int64_t{-9007199254740993}, -0.0, false, std::monostate{}},
        {std::string(), std::monostate{}, kNaN, std::monostate{}, std::string("2023-12-31")},
        {std::string("Z\xC3\xBCrich"), int64_t{INT64_MIN}, 1e-310, true, std::string("x")},
    };
    // Kind, shape and values cycle with periods 7, 6 and 4, so the pattern repeats after 84
    // features and 600 run through it seven times. Ids start at -5 and rise by 3, so they differ
    // from the positions.
    for (int i = 0; i < 600; ++i) {
        Feature f;
        f.id = i * 3 - 5;
        Expected want;
        if (i % 7 == 6) {
            f.geometry.kind = GeometryKind::Polygon;
            want.polygons = {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {4, 2}, {4, 4}}, {{6, 6, 1}, {8, 6}, {8, 8}}},
                {{{20, 20}, {30, 20}, {30, 30}}}};
            f.geometry.polygons = want.polygons;
        } else {
            // Of each seven features, three are points, three are lines and the last is a polygon.
            // The shape is chosen separately, so a Point may hold three parts: the lists store
            // what they are given whatever the kind.
            f.geometry.kind = i % 7 < 3 ? GeometryKind::Point : GeometryKind::Line;
            want.parts = shapes[i % 6];
            for (const auto &part : want.parts)
                f.geometry.parts.push_back(part);
        }
        for (const Value &v : valueRows[i % 4])
            want.values.push_back(v);
        // Copied and not moved, since want keeps its values for the comparison. Only afterwards
        // are both moved into their lists.
        f.values = want.values;
        layer.features.push_back(std::move(f)); // the list reallocates as it grows
        expected.push_back(std::move(want));
    }

    // A failed ASSERT leaves only this lambda, not the test, so later stages are still checked.
    // The label what says which stage a message belongs to.
    const auto check = [&expected](const FeatureSet &set, const char *what) {
        ASSERT_EQ(set.features.size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Feature &f = set.features[i];
            EXPECT_EQ(f.id, int64_t(i) * 3 - 5) << what;
            EXPECT_TRUE(sameParts(f.geometry.parts, expected[i].parts)) << what << " feature " << i;
            ASSERT_EQ(f.geometry.polygons.size(), expected[i].polygons.size()) << what << " feature " << i;
            for (std::size_t p = 0; p < expected[i].polygons.size(); ++p)
                EXPECT_TRUE(sameParts(PartList(f.geometry.polygons[p]), expected[i].polygons[p])) << what << i;
            // At least as many and not exactly as many, because the same check runs again after
            // addField has given each row a sixth value.
            ASSERT_GE(f.values.size(), expected[i].values.size()) << what;
            for (std::size_t v = 0; v < expected[i].values.size(); ++v) {
                const Value &got = f.values[v];
                const Value &want = expected[i].values[v];
                ASSERT_EQ(got.index(), want.index()) << what << " feature " << i << " value " << v;
                // Index 3 is double. Comparing with == would fail on the NaN that was stored and
                // would miss a -0.0 that had turned into 0.0, so the bits are compared.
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
    // Asks for more than the present capacity, so the list must move its features to a new block.
    assigned.features.reserve(assigned.features.capacity() * 2 + 1);
    check(assigned, "after the list moved");
    // The reserve above left room, so this shifts all the features one place up within the block
    // and the erase shifts them back.
    assigned.features.insert(assigned.features.begin(), featureWithId(1000));
    assigned.features.erase(assigned.features.begin());
    check(assigned, "after an insert and erase in front");

    // A field added to a big layer leaves no room behind in any feature.
    EXPECT_EQ(assigned.addField("added", FieldType::Integer), 5);
    check(assigned, "with a field added");
    for (const Feature &f : assigned.features) {
        ASSERT_EQ(f.values.size(), 6u);
        // Growing a full std::vector by push_back commonly leaves spare capacity. In a big layer
        // that waste would repeat for each feature, so the row must be sized exactly.
        EXPECT_EQ(f.values.capacity(), 6u);
        EXPECT_EQ(f.values[5].index(), 0u);
    }
}

// A point (one part of one coordinate) is held inside the feature itself.
TEST(Geometry, PointNeedsNoMemoryOutsideTheFeature)
{
    Geometry g = makePoint(8.5, 47.25);
    const auto *inside = reinterpret_cast<const char *>(&g);
    const auto *coordinate = reinterpret_cast<const char *>(&g.parts[0][0]);
    // The coordinate must lie between the first byte of g and the byte past its end, which means
    // that neither the part list nor the coordinate list has gone to the heap.
    EXPECT_GE(coordinate, inside);
    EXPECT_LT(coordinate, inside + sizeof g);
    EXPECT_EQ(g.parts[0][0].lon, 8.5);
    EXPECT_EQ(g.parts[0][0].lat, 47.25);
    EXPECT_TRUE(std::isnan(g.parts[0][0].alt));

    // The second coordinate moves the part to the heap and keeps the first.
    g.parts[0].push_back({1, 2, 3});
    // The address is taken again because the push moved the coordinates; the earlier pointer no
    // longer refers to one.
    const auto *moved = reinterpret_cast<const char *>(&g.parts[0][0]);
    EXPECT_TRUE(moved < inside || moved >= inside + sizeof g);
    EXPECT_EQ(g.parts[0][0].lon, 8.5);
    EXPECT_EQ(g.parts[0][1].alt, 3);
}

// A part becomes a std::vector only when asked by name, so a reference of
// std::vector type cannot bind to a part and copy it unseen; a std::vector
// (or a list in braces) still makes a part.
static_assert(!std::is_convertible_v<const CoordList &, std::vector<Coord>>);
static_assert(!std::is_convertible_v<const PartList &, std::vector<std::vector<Coord>>>);
// The conversion still exists when it is written out, as in the static_cast of the list test
// above.
static_assert(std::is_constructible_v<std::vector<Coord>, const CoordList &>);
// The implicit way in is what lets the layer test push a std::vector of coordinates straight into
// parts.
static_assert(std::is_convertible_v<std::vector<Coord>, CoordList>);
static_assert(std::is_convertible_v<std::initializer_list<Coord>, CoordList>);
