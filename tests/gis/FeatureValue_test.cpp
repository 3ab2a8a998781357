// Attribute values and the display names of field types and geometry kinds:
// nulls, numbers, text and comparison.
#include "tests/gis/FeatureModelFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vesk::gis;
using namespace vesk::test::featuremodel;

// Checks the attribute value helpers with fixed inputs and exact expected results; the tests share
// no state and can run in any order. One rule runs through them: a double that is not finite
// counts as null, so it has no number, gives empty text and compares equal to the empty value.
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
    // Empty text, false and zero are real values, so a null test must not rest on truthiness.
    EXPECT_FALSE(isNull(Value{std::string()}));
    EXPECT_FALSE(isNull(Value{false}));
    EXPECT_FALSE(isNull(Value{int64_t{0}}));
    EXPECT_FALSE(isNull(Value{0.0}));
    // Pins the order of the variant's alternatives, integer at 2 and text at 4; reordering them
    // fails here.
    EXPECT_EQ(Value{std::string("x")}.index(), 4u);
    EXPECT_EQ(Value{int64_t{1}}.index(), 2u);
}

TEST(Value, ToNumber)
{
    struct Case {
        Value value;
        std::optional<double> expected;
    };
    // 2^53 + 1 has no exact double and rounds to 2^53. Blank text gives 0 but empty text gives no
    // number, and 1e400 overflows a double, so it gives none either.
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
    // With -1 digits a double keeps enough digits to read back exactly; the digit count leaves
    // integers, booleans and text alone. The tie 2.5 becomes 3, while 1.005 is stored just below
    // its decimal value and so becomes 1.00.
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
    // Nulls sort last, even after empty text. A boolean and an integer compare as numbers, but
    // once one side is text both compare as text: 10 comes before "9" because '1' is below '9'.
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
    // The result must be exactly -1, 0 or 1, not just any number of the right sign.
    for (const Case &c : cases)
        EXPECT_EQ(compareValues(c.a, c.b), c.expected) << valueToText(c.a) << " vs " << valueToText(c.b);
}
