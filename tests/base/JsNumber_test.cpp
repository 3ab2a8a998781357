/*
 * Tables of inputs and expected results pin down JavaScript-style number handling: rounding,
 * reading numbers from text, and writing them in shortest or fixed-decimal form. The tests do not
 * depend on each other and share only kInf and sameDouble, which compares doubles wherever NaN or
 * the sign of zero matters. Two readers are held against each other. jsStringToNumber answers NaN
 * for text it cannot read, while jsParseNumber takes a narrower set of texts and answers with an
 * empty optional for the rest.
 */
#include "base/JsNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace vesk::base;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Stricter than == about zeros and looser about NaN: -0.0 and 0.0 count as different, two NaNs
// count as the same. A plain EXPECT_EQ would let a lost minus sign on zero pass and would fail on
// every expected NaN.
bool sameDouble(double a, double b)
{
    // This has to come before the comparison below, because NaN is unequal even to itself. One NaN
    // against a number gives false.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // -0.0 == 0.0 is true, so only the sign bit tells the zeros apart.
    return a == b && std::signbit(a) == std::signbit(b);
}

} // namespace

TEST(JsRound, HalvesGoUpAndNegativeZeroIsKept)
{
    // Two rows rule out computing floor(x + 0.5) in doubles. 0.49999999999999994 + 0.5 rounds up
    // to 1, though the answer is 0. 4503599627370497 is 2^52 + 1, where doubles are 1 apart, so
    // adding 0.5 is a tie that goes to the even neighbour ending in 498. Halves go towards
    // positive infinity, so -2.5 gives -2, and -0.5 gives a zero that keeps its minus sign.
    const struct {
        double in;
        double out;
    } cases[] = {
        {0.5, 1}, {-0.5, -0.0}, {-0.0, -0.0}, {0.0, 0.0},     {0.49999999999999994, 0},
        {2.5, 3}, {-2.5, -2},   {-3.7, -4},   {-0.4, -0.0},   {4503599627370497.0, 4503599627370497.0},
        {1.5, 2}, {-1.5, -1},   {kInf, kInf}, {-kInf, -kInf},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(sameDouble(jsRound(c.in), c.out)) << c.in << " gave " << jsRound(c.in);
    EXPECT_TRUE(std::isnan(jsRound(std::nan(""))));
}

TEST(JsStringToNumber, ReadsWhatNumberReads)
{
    const double nan = std::nan("");
    // Empty or blank text is 0, but a prefix or exponent without digits is NaN, and so is a sign
    // before 0x. 2e-324 lies below half the smallest subnormal (about 2.47e-324) and becomes 0,
    // while 5e-324 lies above it and becomes that subnormal. The no-break space before 12 is a
    // literal of its own because a \x escape takes in all hex digits that follow, so \xA012 would
    // be read as one escape.
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"\t12.5", 12.5},
        {"12.5\r\n", 12.5},
        {"\t12.5\r\n", 12.5},
        {"\v\f12.5\v", 12.5},
        {"-0", -0.0},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0b101", 5},
        {"0o17", 15},
        {"0x", nan},
        {"0b", nan},
        {"0o", nan},
        {"-0x10", nan},
        {"+0x10", nan},
        {"0b102", nan},
        {"0o8", nan},
        {"0x1.8", nan},
        {"0x1p3", nan},
        {"0x 1", nan},
        {"1e", nan},
        {"1e+", nan},
        {"1e-", nan},
        {"5.", 5},
        {".5", 0.5},
        {"+.5e1", 5},
        {"007", 7},
        {".", nan},
        {"-", nan},
        {"-.", nan},
        {".e5", nan},
        {"+Infinity", kInf},
        {"Infinity", kInf},
        {"-Infinity", -kInf},
        {"infinity", nan},
        {"INFINITY", nan},
        {"12px", nan},
        {"1,5", nan},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"-1e-400", -0.0},
        {"2e-324", 0},
        {"5e-324", 4.9406564584124654e-324},
        {"\xC2\xA0"
         "12",
         nan},
        {"12\xC2\xA0", nan},
        {"1e1000000000000", kInf},
        {"0e999999", 0},
        {"0.000001e6", 1},
        {"1 2", nan},
        {"NaN", nan},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(sameDouble(jsStringToNumber(c.text), c.value)) << "'" << c.text << "' gave " << jsStringToNumber(c.text);
}

// Each value lies on or next to a rounding boundary, where dropping late digits or rounding twice
// shows. In the binary case the digits spell 2^54 + 3: after 54 digits 2^53 + 1 rounds to 2^53,
// then doubling and adding 1 gives 2^54 + 1, which rounds to 2^54.
TEST(JsStringToNumber, LongDigitStringsAreRoundedCorrectly)
{
    // 2^-1074 / 2 exactly is the tie between 0 and the smallest subnormal;
    // a trailing digit past hundreds of digits tips it over.
    std::string half =
        "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125";
    // An exact tie goes to the even significand, which here is zero.
    EXPECT_EQ(jsStringToNumber(half + "e-324"), 0.0);
    EXPECT_EQ(jsStringToNumber(half + "1e-324"), 4.9406564584124654e-324);
    // Hexadecimal digit strings beyond 64 bits round once, to nearest even.
    EXPECT_EQ(jsStringToNumber("0x20000000000001"), 9007199254740992.0);
    // 2^53 + 3 is midway between 2^53 + 2 and 2^53 + 4, and the latter has the even significand.
    EXPECT_EQ(jsStringToNumber("0x20000000000003"), 9007199254740996.0);
    // This is (2^53 + 1) * 2^64 + 1. Without the final 1 it would be a tie going down to 2^53 *
    // 2^64, so the last digit must still count for the result to go up to 2^53 + 2.
    EXPECT_EQ(jsStringToNumber("0x200000000000010000000000000001"), std::ldexp(9007199254740994.0, 64));
    // 300 hex digits make nearly 2^1200, beyond the double range that ends just below 2^1024.
    EXPECT_EQ(jsStringToNumber("0x" + std::string(300, 'f')), kInf);
    // Binary digits beyond 53 bits are rounded step by step.
    EXPECT_EQ(jsStringToNumber("0b1" + std::string(52, '0') + "11"), std::ldexp(1.0, 54));
    // An exponent stops growing at 100,000, but its digits must still be digits.
    EXPECT_TRUE(std::isnan(jsStringToNumber("1e1000000x")));
    // The 1 stands at decimal place 100,011, so the value is 10^(100020 - 100011) = 10^9. Cutting
    // the exponent to exactly 100,000 would give 1e-11 instead.
    EXPECT_EQ(jsStringToNumber("0." + std::string(100010, '0') + "1e100020"), 1e9);
}

// Plain decimal text is read a word of eight bytes at a time, with at most
// 19 digits held at once: lengths around those limits, and the texts that
// must leave that reading for the full one. The values are the compiler's
// own correctly rounded readings of the same digits.
TEST(JsNumberText, ReadsDigitsAroundWordAndLengthLimits)
{
    const double nan = std::nan("");
    // An unsigned 64-bit integer holds every 19-digit number but not every 20-digit one, hence the
    // rows on both sides of that length. A nonzero number that overflows or shrinks to zero is not
    // plain, as with 1e9999 and -12345678e-9999, yet -0.0e5 is plain because its digits are zero.
    const struct {
        const char *text;
        double number; // jsStringToNumber
        bool plain;    // jsParseNumber gives the same value (else nothing)
    } cases[] = {
        {"12345678", 12345678, true},
        {"-12345678", -12345678, true},
        {"1234567.8", 1234567.8, true},
        {"1234567812345678", 1234567812345678.0, true},
        {"12345678.12345678", 12345678.12345678, true},
        {"1234567890123456789", 1234567890123456789.0, true},
        {"-1234567890.123456789", -1234567890.123456789, true},
        {"12345678901234567890", 12345678901234567890.0, true},
        {"1234567890.1234567890", 1234567890.1234567890, true},
        {"0.00000000000000001234567890123456789", 0.00000000000000001234567890123456789, true},
        {"00000000000000000000001.5", 1.5, true},
        {"-0.000000012345678912345678", -0.000000012345678912345678, true},
        {"9007199254740993", 9007199254740993.0, true},
        {"4.9406564584124654e-324", 4.9406564584124654e-324, true},
        {"1.7976931348623157e308", 1.7976931348623157e308, true},
        {"1e9999", kInf, false},
        {"-12345678e-9999", -0.0, false},
        {"1e00022", 1e22, true},
        {"5.", 5, true},
        {".5", 0.5, true},
        {"-.5", -0.5, true},
        {"-0", -0.0, true},
        {"-0.0e5", -0.0, true},
        {"1e", nan, false},
        {"12345678e", nan, false},
        {"1234567.8.", nan, false},
        {"+12345678", 12345678, false},
        {"--1", nan, false},
        {" 12345678", 12345678, false},
        {"12345678\t", 12345678, false},
        {"\r\n 1234567890.1234567 \f\v", 1234567890.1234567, false},
        {"-Infinity", -kInf, false},
        {"0x12345678", 0x12345678, false},
        {"0o12345670", 012345670, false},
        {"0b10101010", 0xAA, false},
        // Only ASCII white space is stripped: the no-break space, the byte
        // order mark, the line separator and the ideographic space are not.
        {"\xC2\xA0"
         "12345678",
         nan, false},
        {"\xEF\xBB\xBF"
         "5",
         nan, false},
        {"5\xE2\x80\xA8", nan, false},
        {"\xE3\x80\x80"
         "1.5",
         nan, false},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(sameDouble(jsStringToNumber(c.text), c.number)) << "'" << c.text << "' gave " << jsStringToNumber(c.text);
        const auto plain = jsParseNumber(c.text);
        // This check does not stop the test on a mismatch, so the remaining rows still run.
        EXPECT_EQ(plain.has_value(), c.plain) << "'" << c.text << "'";
        // Both conditions are needed: the first keeps an empty optional from being dereferenced,
        // the second skips rows whose number belongs to jsStringToNumber alone.
        if (plain && c.plain)
            EXPECT_TRUE(sameDouble(*plain, c.number)) << "'" << c.text << "' gave " << *plain;
    }
}

TEST(JsParseNumber, AcceptsOnlyPlainDecimalText)
{
    // 0e400 is accepted because zero stays zero under any exponent, whereas 1e400 and 1e-400 leave
    // the double range and give nothing.
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"12", 12},
        {"-0", -0.0},
        {"-.5", -0.5},
        {"1E+3", 1000},
        {"5.", 5},
        {"0e400", 0},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = jsParseNumber(c.text);
        // A mismatch ends the test here. Past this line both optionals are filled or both are
        // empty, which is what makes reading *c.value under the check of got valid.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (got)
            EXPECT_TRUE(sameDouble(*got, *c.value)) << "'" << c.text << "' gave " << *got;
    }
}

TEST(JsNumberToString, WritesTheShortestRoundTrip)
{
    // The rows sit on both sides of each change of notation: 1e20 is written out but 1e21 takes an
    // exponent, and 0.000001 is written out but 1e-7 is not. Digits short of the units place are
    // filled with zeros, as in 123456789012345680000. Negative zero loses its sign.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {100, "100"},
        {1.2345678901234568e20, "123456789012345680000"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-1.5, "-1.5"},
        {-0.0, "0"},
        {3.25, "3.25"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {123e-20, "1.23e-18"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsNumberToString(c.value), c.text);
}

TEST(JsToFixed, RoundsTheExactValueHalfUp)
{
    // The exact binary value decides, not the decimal text in the source: 1.005 is stored slightly
    // below 1.005 and gives 1.00, while 2.5 is exact and goes up to 3. Halves round by magnitude,
    // so -2.5 gives -3. A digit count of -1 acts as 0 and 150 as 100. -0.0001 keeps its minus sign
    // although only zeros remain, but -0.0 does not. In 9.9999 and 999.5 the carry adds a digit in
    // front.
    const struct {
        double value;
        int digits;
        std::string text;
    } cases[] = {
        {1.005, 2, "1.00"},
        {1.45, 1, "1.4"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.5, 0, "1"},
        {-0.0001, 2, "-0.00"},
        {-0.0, 2, "0.00"},
        {123.456, -1, "123"},
        {1, 150, "1." + std::string(100, '0')},
        {1e21, 2, "1000000000000000000000.00"},
        {std::nan(""), 2, "NaN"},
        {kInf, 2, "Infinity"},
        {-kInf, 0, "-Infinity"},
        {9.995, 2, "9.99"},
        {9.9999, 2, "10.00"},
        {999.5, 0, "1000"},
        {0.1, 20, "0.10000000000000000555"},
        {std::numeric_limits<double>::denorm_min(), 100, "0." + std::string(100, '0')},
        {1.7976931348623157e308, 0,
         "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsToFixed(c.value, c.digits), c.text) << c.value << " with " << c.digits;
}

// 2^-n equals 5^n / 10^n, so it has exactly n fraction digits. 2^-100 therefore just fits into 100
// digits, while 2^-200 has 100 more that must be rounded away.
TEST(JsToFixed, SmallValuesNeedTheWholeExpansion)
{
    // 2^-100 has 100 fraction digits; with 100 kept digits the next one
    // (a 0 past the end) decides, and the last kept digit is exact.
    const double tiny = std::ldexp(1.0, -100);
    const std::string text = jsToFixed(tiny, 100);
    // The zero, the point and 100 digits.
    EXPECT_EQ(text.size(), 102u);
    // 5^100 has 70 digits, which leaves 30 zeros after the point.
    EXPECT_EQ(text.substr(0, 32), "0.000000000000000000000000000000");
    EXPECT_EQ(text.substr(text.size() - 9), "306640625");
    // 2^-200 rounds at the 100th digit from the 101st.
    EXPECT_EQ(jsToFixed(std::ldexp(1.0, -200), 100), "0." + std::string(60, '0') + "6223015277861141707144064053780124240590");
}
