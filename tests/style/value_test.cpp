// Conversions between style value kinds and the colour-text reader.
#include "style/ColourText.h"
#include "style/Value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vesk::style {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The casts pin the numeric value of each kind, so inserting or moving a kind in the enumeration
// fails here.
TEST(StyleValue, KindIndexFollowsTheDeclaredOrder)
{
    EXPECT_EQ(static_cast<int>(Value().kind()), 0);
    EXPECT_EQ(static_cast<int>(Value(true).kind()), 1);
    EXPECT_EQ(static_cast<int>(Value(1.0).kind()), 2);
    // A bare literal has to become text. In C++ a character pointer converts to bool by a built-in
    // conversion, which would win over one to a string class if no constructor took the pointer
    // itself.
    EXPECT_EQ(static_cast<int>(Value("x").kind()), 3);
    EXPECT_EQ(static_cast<int>(Value(Colour{}).kind()), 4);
    EXPECT_EQ(static_cast<int>(Value(ValueList{}).kind()), 5);
    const Colour black;
    EXPECT_EQ(black.red, 0.0);
    EXPECT_EQ(black.alpha, 1.0);
}

// The whole text must be a number once outer whitespace is dropped. A percent sign directly after
// the digits divides by 100, so "12.5%" gives 0.125, while " 12.5 % " is refused for the gap. A
// leading plus, hexadecimal, units and the words for infinity and NaN are refused, and so is
// "1e400", which does not fit a double.
TEST(StyleValue, ParseNumberText)
{
    struct Case {
        const char *text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12", 12.0},           {" -3.5e2 ", -350.0},
        {"50%", 0.5},           {"\t7\n", 7.0},
        {"-.5", -0.5},          {"5.", 5.0},
        {"1E+3", 1000.0},       {" 12.5 % ", std::nullopt},
        {"12.5%", 0.125},       {"+5", std::nullopt},
        {"0x10", std::nullopt}, {"12px", std::nullopt},
        {"%", std::nullopt},    {"", std::nullopt},
        {"   ", std::nullopt},  {"Infinity", std::nullopt},
        {"NaN", std::nullopt},  {"1e400", std::nullopt},
        {"1,5", std::nullopt},  {"5%%", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> got = parseNumberText(c.text);
        // The assertion leaves the test on a mismatch, so the expected value is dereferenced below
        // only when both sides hold one.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got)
            EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
}

TEST(StyleValue, ToNumberByKind)
{
    EXPECT_EQ(toNumber(Value(2.5)), 2.5);
    // NaN counts as a number here: the result holds a value, and isnan is needed because NaN is
    // not equal to itself.
    EXPECT_TRUE(std::isnan(*toNumber(Value(kNaN))));
    EXPECT_EQ(toNumber(Value(kInf)), kInf);
    EXPECT_EQ(toNumber(Value(true)), 1.0);
    EXPECT_EQ(toNumber(Value(false)), 0.0);
    EXPECT_EQ(toNumber(Value("42")), 42.0);
    // Null has no number at all, which callers can tell apart from the 0 that false gives.
    EXPECT_FALSE(toNumber(Value()));
    EXPECT_FALSE(toNumber(Value(Colour{})));
    EXPECT_FALSE(toNumber(Value(ValueList{Value(1.0)})));
}

// Null, false, either zero, NaN, empty text and an empty list are false. Contents are not looked
// into: the text "false" and a list holding one null are true because they are not empty, and a
// fully transparent colour is true as well.
TEST(StyleValue, Truthiness)
{
    EXPECT_FALSE(isTruthy(Value()));
    EXPECT_FALSE(isTruthy(Value(false)));
    EXPECT_FALSE(isTruthy(Value(0.0)));
    EXPECT_FALSE(isTruthy(Value(-0.0)));
    EXPECT_FALSE(isTruthy(Value(kNaN)));
    EXPECT_FALSE(isTruthy(Value("")));
    EXPECT_FALSE(isTruthy(Value(ValueList{})));
    EXPECT_TRUE(isTruthy(Value(true)));
    EXPECT_TRUE(isTruthy(Value(-1.0)));
    EXPECT_TRUE(isTruthy(Value(kInf)));
    EXPECT_TRUE(isTruthy(Value("false")));
    EXPECT_TRUE(isTruthy(Value(ValueList{Value()})));
    EXPECT_TRUE(isTruthy(Value(Colour{0, 0, 0, 0})));
}

TEST(StyleValue, EqualityHasNoCoercion)
{
    EXPECT_TRUE(valuesEqual(Value(), Value()));
    EXPECT_TRUE(valuesEqual(Value(1.0), Value(1.0)));
    EXPECT_TRUE(valuesEqual(Value(0.0), Value(-0.0)));
    EXPECT_TRUE(valuesEqual(Value("abc"), Value("abc")));
    EXPECT_TRUE(valuesEqual(Value(true), Value(true)));
    EXPECT_FALSE(valuesEqual(Value(1.0), Value("1")));
    EXPECT_FALSE(valuesEqual(Value(1.0), Value(true)));
    EXPECT_FALSE(valuesEqual(Value("1"), Value(true)));
    EXPECT_FALSE(valuesEqual(Value(), Value(false)));
    EXPECT_FALSE(valuesEqual(Value(kNaN), Value(kNaN)));
    // The explicit length keeps the zero byte, making a text of three bytes. A comparison that
    // stopped at the zero byte would call the two equal.
    EXPECT_FALSE(valuesEqual(Value("ab"), Value(std::string("ab\0", 3))));
    const Value colour(Colour{1, 0, 0, 1});
    // Even the same object is unequal to itself when it is a colour or a list, so this function
    // cannot be used to detect a changed colour or list.
    EXPECT_FALSE(valuesEqual(colour, colour));
    const Value list(ValueList{Value(1.0)});
    EXPECT_FALSE(valuesEqual(list, list));
}

// Both sides are compared as numbers when both can be read as such: "10" is above "9", although as
// text it would come first. Otherwise two texts are compared byte by byte, and any other pairing
// has no order. NaN against a number gives 0, since it is neither below nor above.
TEST(StyleValue, Ordering)
{
    struct Case {
        Value a;
        Value b;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {Value(1.0), Value(2.0), -1},
        {Value(2.0), Value(1.0), 1},
        {Value(2.0), Value(2.0), 0},
        {Value(5.0), Value("5"), 0},
        {Value("10"), Value("9"), 1},
        {Value(true), Value(0.5), 1},
        {Value(kNaN), Value(1.0), 0},
        {Value("B"), Value("a"), -1},
        {Value("ab"), Value("abc"), -1},
        {Value("\xc3\xa9"), Value("z"), 1}, // bytes compare unsigned
        {Value("x"), Value(), std::nullopt},
        {Value("x"), Value(1.0), std::nullopt},
        {Value(Colour{}), Value(Colour{}), std::nullopt},
        {Value(), Value(), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(compareValues(cases[i].a, cases[i].b), cases[i].expected);
    }
}

TEST(StyleValue, AsStringOnlyForText)
{
    EXPECT_EQ(asString(Value("x")), "x");
    EXPECT_FALSE(asString(Value(3.0)));
    EXPECT_FALSE(asString(Value()));
}

// Each channel is a + (b - a) * t. With t = 0.25, green is 0.2 + 0.2 * 0.25 = 0.25 and blue is 1 -
// 0.25 = 0.75. A fraction of 2 runs past the second colour to 2.0, so a caller needing a valid
// channel has to limit it.
TEST(StyleValue, MixColoursPerChannelWithoutClamping)
{
    const Colour mixed = mixColours(Colour{0, 0.2, 1, 1}, Colour{1, 0.4, 0, 0}, 0.25);
    EXPECT_DOUBLE_EQ(mixed.red, 0.25);
    EXPECT_DOUBLE_EQ(mixed.green, 0.25);
    EXPECT_DOUBLE_EQ(mixed.blue, 0.75);
    EXPECT_DOUBLE_EQ(mixed.alpha, 0.75);
    const Colour beyond = mixColours(Colour{0, 0, 0, 1}, Colour{1, 1, 1, 1}, 2.0);
    EXPECT_DOUBLE_EQ(beyond.red, 2.0);
}

TEST(StyleValue, FromJson)
{
    // The fourth number is 2^64 - 1, which no signed 64-bit integer holds; read as signed it would
    // turn negative. As a double it rounds to 2^64, and so does the literal it is compared with.
    const nlohmann::json json =
        nlohmann::json::parse(R"([true, 3, -4, 18446744073709551615, 2.5, "#fff", null, {"a": 1}, [1, ["x"]]])");
    const Value value = valueFromJson(json);
    ASSERT_EQ(value.kind(), Value::Kind::List);
    const ValueList &list = value.list();
    // The object has no matching kind and becomes null, but it keeps its place, so later elements
    // do not shift.
    ASSERT_EQ(list.size(), 9u);
    EXPECT_TRUE(list[0].boolean());
    EXPECT_EQ(list[1].number(), 3.0);
    EXPECT_EQ(list[2].number(), -4.0);
    EXPECT_EQ(list[3].number(), 18446744073709551615.0);
    EXPECT_EQ(list[4].number(), 2.5);
    EXPECT_EQ(list[5].kind(), Value::Kind::String); // not read as a colour
    EXPECT_TRUE(list[6].isNull());
    EXPECT_TRUE(list[7].isNull());
    ASSERT_EQ(list[8].kind(), Value::Kind::List);
    EXPECT_EQ(list[8].list()[1].list()[0].string(), "x");
}

TEST(StyleValue, DeeplyNestedJsonListsStopAtABound)
{
    // The list is built from the inside out, with the number 1 at the centre of 5000 lists.
    nlohmann::json json = 1;
    for (int i = 0; i < 5000; ++i)
        json = nlohmann::json::array({std::move(json)});
    const Value value = valueFromJson(json);
    int depth = 0;
    const Value *current = &value;
    while (current->kind() == Value::Kind::List) {
        // Taking the front is valid only while each list has an element, so the walk relies on the
        // cut leaving a null inside the last list and not an empty list.
        current = &current->list().front();
        ++depth;
    }
    // Ending on null and not on 1 shows that the conversion stopped early. The exact bound is left
    // open: at least 64 levels survive, and fewer than 5000.
    EXPECT_TRUE(current->isNull());
    EXPECT_GE(depth, 64);
    EXPECT_LT(depth, 5000);
}

// The numbers are the geometry types of vector tile features. Anything outside 1 to 3, negatives
// included, gives an empty name.
TEST(StyleValue, GeometryTypeNames)
{
    EXPECT_EQ(geometryTypeName(1), "Point");
    EXPECT_EQ(geometryTypeName(2), "LineString");
    EXPECT_EQ(geometryTypeName(3), "Polygon");
    EXPECT_EQ(geometryTypeName(0), "");
    EXPECT_EQ(geometryTypeName(4), "");
    EXPECT_EQ(geometryTypeName(-1), "");
}

TEST(StyleColourText, Parses)
{
    struct Case {
        const char *text;
        std::optional<Colour> expected;
    };
    // A short hex digit is doubled, so A becomes AA, or 170. Channels are clamped, so 300 gives 1
    // and -5 gives 0. An unreadable alpha counts as 1, and a fifth argument is ignored. Hues wrap:
    // -120 is 240, blue, and 480 is 120, green. Without percent signs, the 50s in "hsl(120, 50,
    // 50)" are taken as fractions and limited to 1, which makes white.
    const Case cases[] = {
        {"#ABC", Colour{170 / 255.0, 187 / 255.0, 204 / 255.0, 1}},
        {"#abcd", Colour{170 / 255.0, 187 / 255.0, 204 / 255.0, 221 / 255.0}},
        {"#fff", Colour{1, 1, 1, 1}},
        {"  #1A9850 ", Colour{26 / 255.0, 152 / 255.0, 80 / 255.0, 1}},
        {"#1a985080", Colour{26 / 255.0, 152 / 255.0, 80 / 255.0, 128 / 255.0}},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"#", std::nullopt},
        {"#ggg", std::nullopt},
        {"#12 4", std::nullopt},
        {"RGB(255, 0, 0)", Colour{1, 0, 0, 1}},
        {" rgb ( 255 ,0, 0) ", Colour{1, 0, 0, 1}},
        {"rgb(100%, 0%, 0%)", Colour{1, 0, 0, 1}},
        {"rgb(255,0,0,50%)", Colour{1, 0, 0, 0.5}},
        {"rgba(0, 0, 0, 0.4)", Colour{0, 0, 0, 0.4}},
        {"rgba(0, 0, 0)", Colour{0, 0, 0, 1}},
        {"rgb(300, -5, 0)", Colour{1, 0, 0, 1}},
        {"rgba(0, 0, 0, 7)", Colour{0, 0, 0, 1}},
        {"rgba(0, 0, 0, x)", Colour{0, 0, 0, 1}},
        {"rgba(51, 102, 153, 0.5, 9)", Colour{0.2, 0.4, 0.6, 0.5}},
        {"rgb(255 0 0)", std::nullopt},
        {"rgb(255,,0)", std::nullopt},
        {"rgb(255,0)", std::nullopt},
        {"rgb(255,0,0", std::nullopt},
        {"rgb(a,0,0)", std::nullopt},
        {"hsl(-120, 100%, 50%)", Colour{0, 0, 1, 1}},
        {"hsl(0, 0%, 50%)", Colour{0.5, 0.5, 0.5, 1}},
        {"hsl(120, 100%, 50%)", Colour{0, 1, 0, 1}},
        {"hsl(480, 100%, 50%)", Colour{0, 1, 0, 1}},
        {"hsl(120, 50, 50)", Colour{1, 1, 1, 1}},
        {"hsla(0, 100%, 25%, 0.5)", Colour{0.5, 0, 0, 0.5}},
        {"hsl(0, 100%)", std::nullopt},
        {"cmyk(0, 0, 0, 0)", std::nullopt},
        {"red", std::nullopt},
        {"transparent", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"()", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Colour> got = parseColour(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        // The tolerance allows for rounding in the division by 255 and in the conversion from hue.
        EXPECT_NEAR(got->red, c.expected->red, 1e-12);
        EXPECT_NEAR(got->green, c.expected->green, 1e-12);
        EXPECT_NEAR(got->blue, c.expected->blue, 1e-12);
        EXPECT_NEAR(got->alpha, c.expected->alpha, 1e-12);
    }
}

// Text is converted only if the colour reader accepts it. A list of three numbers is not taken as
// channels, and a number is not taken as a packed colour.
TEST(StyleValue, ToColourOnlyFromColoursAndText)
{
    EXPECT_TRUE(toColour(Value("#000")));
    EXPECT_TRUE(toColour(Value(Colour{0.1, 0.2, 0.3, 0.4})));
    EXPECT_FALSE(toColour(Value("nonsense")));
    EXPECT_FALSE(toColour(Value(0.0)));
    EXPECT_FALSE(toColour(Value()));
    EXPECT_FALSE(toColour(Value(ValueList{Value(1.0), Value(0.0), Value(0.0)})));
}

} // namespace
} // namespace vesk::style
