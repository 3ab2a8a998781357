// Number text checked against Node's own Number behaviour: String(x),
// x.toFixed(n), Math.round(x), Number(text), and parseFloat for the texts
// that the strict reader accepts. One run of node per table of cases.
#include "base/JsNumber.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace vesk::base;
using namespace vesk::geo::test;

namespace {

std::string jsonQuote(const std::string &text)
{
    std::string out = "\"";
    static const char hex[] = "0123456789abcdef";
    // Unsigned, because a negative char would pass the test for control characters and then index
    // the hex table below its start.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Doubles of every kind: random bit patterns, short decimals, whole
// numbers, exact halves and quarters, and the edges of each layout.
std::vector<double> sampleDoubles(std::mt19937_64 &rng, int count)
{
    // ECMAScript's String switches to exponent form at 1e21 and below 1e-6, hence the values
    // around both. The literal 9007199254740993.0 is 2^53 + 1, which no double holds; it becomes
    // 2^53.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e21,
                                  1e21 * (1 - 1e-16),
                                  999999999999999900000.0,
                                  1e-6,
                                  1e-7,
                                  9.999999999999999e-7,
                                  123456789012345680000.0,
                                  0.1,
                                  0.2,
                                  0.3,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  4503599627370496.5,
                                  9007199254740993.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -2.5,
                                  -0.5};
    std::uniform_int_distribution<uint64_t> bits;
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> smallExponent(-30, 30);
    std::uniform_int_distribution<int64_t> wholeNumbers(-100000000, 100000000);
    std::uniform_real_distribution<double> unit(-1000, 1000);
    // The fixed values count towards the total, and a draw that is thrown away is replaced by
    // another.
    while (static_cast<int>(values.size()) < count) {
        double x = 0;
        switch (kind(rng)) {
        // Any bit pattern can come up here, including infinities and NaN, which the finite check
        // below drops.
        case 0: x = std::bit_cast<double>(bits(rng)); break;
        case 1: x = static_cast<double>(wholeNumbers(rng)) * std::pow(10.0, smallExponent(rng)); break;
        // Exact halves are ties for rounding to a whole number.
        case 2: x = static_cast<double>(wholeNumbers(rng)) + 0.5; break;
        // Dividing by 1024 is exact and gives up to ten decimals ending in 5, so ties arise at
        // many digit counts: 1/1024 is 0.0009765625, a tie at nine digits.
        case 3: x = static_cast<double>(wholeNumbers(rng)) / 1024.0; break;
        case 4: x = unit(rng); break;
        default: x = std::round(unit(rng) * 1000) / 1000; break;
        }
        if (std::isfinite(x))
            values.push_back(x);
    }
    return values;
}

// Texts near and far from the number grammar: signs, points, exponents,
// radix prefixes, ASCII white space and stray characters.
std::vector<std::string> sampleTexts(std::mt19937_64 &rng, int count)
{
    std::vector<std::string> texts = {
        "", " ", "\t\n\v\f\r", "Infinity", "-Infinity", "+Infinity", "infinity", "NaN", "0x", "0x1F", "0XaB", "0b101", "0B2",
        "0o17", "0O8", "-0x1", "12px", "1e", "1e+", ".", "-.", "+.5e1", "5.", ".5", "007", "1,5", "-0", "1e400", "-1e-400",
        "2e-324", "5e-324", "0e999", "1e-7", "0.1e-6", "  42  ", "4 2", "0x1p3", "--1", "+-1", "1e5.5", "1.2.3",
        // Around the limits of reading digits eight at a time: 19 and
        // 20 significant digits, blocks of zeros, 2^53 + 1, exponents
        // of four and five digits.
        "1234567890123456789", "12345678901234567890", "-9223372036854775807", "18446744073709551615", "18446744073709551616",
        "9007199254740993", "00000000000000001.5", "0.00000000000000001234567890123456789", "100000000000000000000000",
        "1.00000000000000000000001", "12345678.87654321", "1e9999", "1e-9999", "1e10000", "2.2250738585072011e-308",
        "2.2250738585072012e-308", "4.9406564584124654e-324", "1.7976931348623157e308", "1.7976931348623158e308",
        "0.30000000000000004", "123456789012345678e-10"};
    // The point is listed twice so that it is drawn twice as often as the other pieces.
    static const std::string segments[] = {"0", "1",  "7",        "9",  "12", "305",  "000", "99999999999999999999",
                                           ".", ".",  "e",        "E",  "e-", "e+",   "-",   "+",
                                           " ", "\t", "x",        "0x", "0b", "0o",   "a",   "f",
                                           "F", "_",  "Infinity", "n",  "\n", "00001"};
    // The distribution includes its upper bound, so the last index is the size minus one.
    std::uniform_int_distribution<size_t> segment(0, std::size(segments) - 1);
    std::uniform_int_distribution<int> length(1, 6);
    std::uniform_int_distribution<int> shape(0, 2);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-340, 320);
    while (static_cast<int>(texts.size()) < count) {
        std::string text;
        // One text in three on average is a literal built to the grammar; the rest are one to six
        // random pieces, which may or may not form a number.
        if (shape(rng) == 0) {
            // Well-formed decimal literals with many digits and any exponent.
            if (digit(rng) < 3)
                text += '-';
            // Gives 1, 4, 7 and so on up to 28 digits, well past the 17 that identify a double.
            const int digits = 1 + digit(rng) * 3;
            for (int i = 0; i < digits; ++i)
                text += static_cast<char>('0' + digit(rng));
            if (digit(rng) < 6) {
                // The remainder is at most digits - 1, so at least one digit stays in front of the
                // point, after any minus sign. With "1234" and a draw of 6, 6 % 4 = 2 gives
                // "12.34"; a remainder of 0 leaves a trailing point, "1234.".
                text.insert(text.size() - static_cast<size_t>(digit(rng) % digits), ".");
            }
            // The range goes past both ends of what a double can hold, so some texts overflow to
            // infinity and others underflow to zero.
            if (digit(rng) < 5)
                text += "e" + std::to_string(exponent(rng));
        } else {
            const int n = length(rng);
            for (int i = 0; i < n; ++i)
                text += segments[segment(rng)];
        }
        texts.push_back(text);
    }
    return texts;
}

// Each test builds a list of request lines, sends it through ask() in one go, and compares answer
// i with its own result for case i. Requests and cases must therefore be filled in the same order.
class JsNumberAgainstNode : public ::testing::Test {
protected:
    // Some systems install node under its second name.
    void SetUp() override { VESK_REQUIRE_PROGRAM("node", "nodejs"); }

    // Returns one answer for each line, or nothing at all when node did not run. That failure is
    // recorded here already, so a caller that loops over the answers simply does no work.
    std::vector<std::string> ask(const std::vector<std::string> &lines)
    {
        auto answers = runNodeScript("js_number.js", lines);
        EXPECT_TRUE(answers.has_value()) << "node did not run";
        if (!answers)
            return {};
        EXPECT_EQ(answers->size(), lines.size());
        // Keeps indexes into the caller's cases valid even when the count is wrong: extra answers
        // are cut off and lacking ones become empty strings, which then show up as mismatches.
        answers->resize(lines.size());
        return *answers;
    }

    // The seed is fixed, and GoogleTest builds a new fixture for each test, so a test draws the
    // same samples whether it runs alone or with the others.
    std::mt19937_64 rng{20250101};
};

} // namespace

TEST_F(JsNumberAgainstNode, NumberToStringMatchesString)
{
    const auto values = sampleDoubles(rng, 20000);
    std::vector<std::string> lines;
    // The value travels through doubleBits and not as decimal text, so the conversion under test
    // plays no part in passing it on.
    for (double x : values)
        lines.push_back("string " + doubleBits(x));
    const auto answers = ask(lines);
    int mismatches = 0;
    // Stops after 20 mismatches, since one fault in the conversion could otherwise fill the log
    // with thousands of lines.
    for (size_t i = 0; i < answers.size() && mismatches < 20; ++i) {
        if (jsNumberToString(values[i]) != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << exactText(values[i]) << ": ours " << jsNumberToString(values[i]) << ", node " << answers[i];
        }
    }
}

TEST_F(JsNumberAgainstNode, ToFixedMatchesIncludingTies)
{
    const auto values = sampleDoubles(rng, 20000);
    std::uniform_int_distribution<int> digits(0, 100);
    std::uniform_int_distribution<int> fewDigits(0, 6);
    std::vector<std::string> lines;
    // Runs parallel to the request lines. Values skipped below enter neither list, so answer i
    // belongs to case i and not to value i.
    std::vector<std::pair<double, int>> cases;
    for (double x : values) {
        if (std::fabs(x) >= 1e21)
            continue; // ECMAScript switches to String(x) there; we keep plain digits
        // Every third case draws from 0 to 100, the whole range toFixed accepts; the others stay
        // at 0 to 6, where ties among the samples are more frequent.
        const int d = (cases.size() % 3 == 0) ? digits(rng) : fewDigits(rng);
        cases.emplace_back(x, d);
        lines.push_back("fixed " + doubleBits(x) + " " + std::to_string(d));
    }
    const auto answers = ask(lines);
    int mismatches = 0;
    for (size_t i = 0; i < answers.size() && mismatches < 20; ++i) {
        const std::string ours = jsToFixed(cases[i].first, cases[i].second);
        if (ours != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << exactText(cases[i].first) << " to " << cases[i].second << ": ours " << ours << ", node "
                          << answers[i];
        }
    }
}

TEST_F(JsNumberAgainstNode, RoundMatchesMathRound)
{
    auto values = sampleDoubles(rng, 5000);
    // Adds the ties from -49.5 to 50.5. Math.round takes a tie upwards, so -2.5 gives -2, where
    // std::round would give -3.
    for (int i = -50; i <= 50; ++i)
        values.push_back(i + 0.5);
    // The largest double below one half. Adding 0.5 to it rounds to 1, so a plain floor(x + 0.5)
    // would return 1 where Math.round returns 0.
    values.push_back(0.49999999999999994);
    values.push_back(-0.49999999999999994);
    std::vector<std::string> lines;
    for (double x : values)
        lines.push_back("round " + doubleBits(x));
    const auto answers = ask(lines);
    int mismatches = 0;
    for (size_t i = 0; i < answers.size() && mismatches < 20; ++i) {
        // Compared as bits because Math.round keeps the sign of zero: -0.25 gives -0, which ==
        // would treat as equal to 0.
        const std::string ours = doubleBits(jsRound(values[i]));
        if (ours != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << exactText(values[i]) << ": ours " << exactText(jsRound(values[i])) << ", node "
                          << exactText(doubleFromBits(answers[i]));
        }
    }
}

TEST_F(JsNumberAgainstNode, StringToNumberMatchesNumber)
{
    const auto texts = sampleTexts(rng, 20000);
    std::vector<std::string> lines;
    for (const auto &t : texts)
        lines.push_back("number " + jsonQuote(t));
    const auto answers = ask(lines);
    int mismatches = 0;
    for (size_t i = 0; i < answers.size() && mismatches < 20; ++i) {
        const double ours = jsStringToNumber(texts[i]);
        const double theirs = doubleFromBits(answers[i]);
        // NaN has many bit patterns, so any two NaNs match. Other results must agree in every bit,
        // which tells -0 from 0.
        const bool same = (std::isnan(ours) && std::isnan(theirs)) || doubleBits(ours) == answers[i];
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << jsonQuote(texts[i]) << ": ours " << exactText(ours) << ", node " << exactText(theirs);
        }
    }
}

TEST_F(JsNumberAgainstNode, StrictReaderAcceptsOnlyWhatParseFloatReadsWhole)
{
    const auto texts = sampleTexts(rng, 20000);
    std::vector<std::string> lines;
    for (const auto &t : texts)
        lines.push_back("plain " + jsonQuote(t));
    const auto answers = ask(lines);
    int mismatches = 0;
    for (size_t i = 0; i < answers.size() && mismatches < 20; ++i) {
        // A refused text has no value and is written as "none", so it matches only if node's side
        // refuses the text too. Accepting too much and accepting too little both show up as
        // mismatches.
        const auto ours = jsParseNumber(texts[i]);
        const std::string oursText = ours ? doubleBits(*ours) : "none";
        if (oursText != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << jsonQuote(texts[i]) << ": ours " << oursText << ", node " << answers[i];
        }
    }
}

// Digit runs of every length from none to 24, each side of the point, so
// that runs start and end at every place of the eight-byte words the
// reader takes at once: with and without a sign, leading zeros in front of
// either part, exponents, surrounding white space and a stray byte after.
std::vector<std::string> digitRunTexts()
{
    // Holds 25 digits. A fraction starts at offset 0 to 4, and substr stops at the end of the
    // string, so with offset 4 a requested length of 24 yields 21 digits.
    static const std::string digits = "9876543210123456789098765";
    static const std::string zeros(24, '0');
    std::vector<std::string> texts;
    for (int integer = 0; integer <= 24; ++integer) {
        // A fraction of -1 stands for no point at all, while 0 gives a bare point, as in "98.".
        // With no integer digits either, the core is empty and texts such as "-" and "-e5" arise,
        // which are not numbers.
        for (int fraction = -1; fraction <= 24; ++fraction) {
            std::string core = digits.substr(0, static_cast<size_t>(integer));
            if (fraction >= 0)
                core += "." + digits.substr(integer % 5, static_cast<size_t>(fraction));
            for (const char *sign : {"", "-", "+"})
                texts.push_back(sign + core);
            // 1e22 is the largest power of ten that a double holds exactly, so e+22 and e23 lie on
            // either side of that limit. The others bring a leading zero in the exponent,
            // overflow, underflow and stray endings.
            for (const char *tail : {"e5", "E-300", "e+22", "e-22", "e23", "e0400", "e12345", "x", " "})
                texts.push_back("-" + core + tail);
            texts.push_back("\t" + core + "\n");
            // Zeros in front: of the integer part, or of a fraction after "0".
            texts.push_back(zeros.substr(0, static_cast<size_t>(integer)) + "7" +
                            (fraction >= 0 ? "." + digits.substr(0, static_cast<size_t>(fraction)) : ""));
            // With integer 3 and fraction 4 this gives "0.0008765": zeros that add no significant
            // digits but shift the value.
            if (fraction >= 0)
                texts.push_back("0." + zeros.substr(0, static_cast<size_t>(integer)) +
                                digits.substr(1, static_cast<size_t>(fraction)));
        }
    }
    return texts;
}

TEST_F(JsNumberAgainstNode, DigitRunsOfEveryLengthMatch)
{
    const auto texts = digitRunTexts();
    std::vector<std::string> lines;
    // Two requests for each text, so text i has its Number answer at 2 * i and its strict answer
    // at 2 * i + 1.
    for (const auto &t : texts) {
        lines.push_back("number " + jsonQuote(t));
        lines.push_back("plain " + jsonQuote(t));
    }
    const auto answers = ask(lines);
    // Must stop the test here: the loop below runs over the texts, not the answers, and would read
    // past the end of the empty list that ask() returns on failure.
    ASSERT_EQ(answers.size(), 2 * texts.size());
    int mismatches = 0;
    for (size_t i = 0; i < texts.size() && mismatches < 20; ++i) {
        const double number = jsStringToNumber(texts[i]);
        const double theirs = doubleFromBits(answers[2 * i]);
        if (!(std::isnan(number) && std::isnan(theirs)) && doubleBits(number) != answers[2 * i]) {
            ++mismatches;
            ADD_FAILURE() << jsonQuote(texts[i]) << ": Number gives " << exactText(theirs) << ", ours " << exactText(number);
        }
        const auto plain = jsParseNumber(texts[i]);
        const std::string plainText = plain ? doubleBits(*plain) : "none";
        if (plainText != answers[2 * i + 1]) {
            ++mismatches;
            ADD_FAILURE() << jsonQuote(texts[i]) << ": plain reader gives " << plainText << ", node " << answers[2 * i + 1];
        }
    }
}

// Where shortest digits and fixed digits are hardest: subnormals, every
// power of ten and its neighbours, both sides of every power of two, the
// largest values, negative zero, and a large set of random bit patterns.
std::vector<double> edgeDoubles(std::mt19937_64 &rng)
{
    // Includes the largest subnormal and the smallest normal double, 2^53 and the whole number
    // below it, and 2^64 with the double just below it, which is 2048 less.
    std::vector<double> values = {-0.0,
                                  5e-324,
                                  -5e-324,
                                  2.2250738585072009e-308,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  -1.7976931348623157e308,
                                  9007199254740992.0,
                                  9007199254740991.0,
                                  18446744073709551616.0,
                                  18446744073709549568.0};
    // Adds six values for each x: the number itself and the next double on either side, each with
    // both signs. For the smallest subnormal the lower neighbour is 0, so both zeros are added.
    const auto withNeighbours = [&values](double x) {
        for (double v : {std::nextafter(x, 0.0), x, std::nextafter(x, HUGE_VAL)})
            if (std::isfinite(v))
                values.insert(values.end(), {v, -v});
    };
    // Decimal powers outside this range are no use: 1e-324 rounds to zero and 1e309 overflows.
    for (int k = -323; k <= 308; ++k) {
        const std::string text = "1e" + std::to_string(k);
        double power = 0;
        // from_chars gives the double nearest to the decimal power and ignores the locale; a
        // computed power could be one step off and shift the neighbours with it.
        std::from_chars(text.data(), text.data() + text.size(), power);
        withNeighbours(power);
    }
    // Runs from the smallest subnormal to the largest power of two a double can hold; ldexp is
    // exact for all of them.
    for (int k = -1074; k <= 1023; ++k)
        withNeighbours(std::ldexp(1.0, k));
    std::uniform_int_distribution<uint64_t> bits;
    // A zero exponent field with a non-zero fraction of 52 bits is exactly a subnormal. The loop
    // sets bit 63, the sign, for every odd i.
    std::uniform_int_distribution<uint64_t> subnormal(1, (uint64_t{1} << 52) - 1);
    for (int i = 0; i < 5000; ++i)
        values.push_back(std::bit_cast<double>(subnormal(rng) | (i % 2 ? uint64_t{1} << 63 : 0)));
    // The values so far number 21,391, so random patterns make up the remaining 178,609.
    while (values.size() < 200000) {
        const double x = std::bit_cast<double>(bits(rng));
        if (std::isfinite(x))
            values.push_back(x);
    }
    return values;
}

TEST_F(JsNumberAgainstNode, EdgeDoublesMatchStringAndToFixed)
{
    const auto values = edgeDoubles(rng);
    std::vector<std::string> lines;
    for (double x : values)
        lines.push_back("string " + doubleBits(x));
    // Fixed digits for the values below 1e21, with every digit count up to
    // 25 in turn (the widest that one 128-bit product can hold and beyond).
    std::vector<std::pair<double, int>> fixed;
    for (double x : values) {
        if (std::fabs(x) < 1e21) {
            // The digit count follows the number of cases kept, so it runs 0, 1, up to 25 and
            // starts again, without gaps where a large value was skipped.
            fixed.emplace_back(x, static_cast<int>(fixed.size() % 26));
            lines.push_back("fixed " + doubleBits(x) + " " + std::to_string(fixed.back().second));
        }
    }
    const auto answers = ask(lines);
    // Both kinds of request share one run of node: first an answer for each value, then one for
    // each fixed case. A wrong count would make the offsets below point at the wrong answers.
    ASSERT_EQ(answers.size(), values.size() + fixed.size());
    int mismatches = 0;
    for (size_t i = 0; i < values.size() && mismatches < 20; ++i) {
        if (jsNumberToString(values[i]) != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << exactText(values[i]) << ": ours " << jsNumberToString(values[i]) << ", node " << answers[i];
        }
    }
    // Continues with the same mismatch count, so these cases are left out once the first loop has
    // reached 20.
    for (size_t i = 0; i < fixed.size() && mismatches < 20; ++i) {
        const std::string ours = jsToFixed(fixed[i].first, fixed[i].second);
        if (ours != answers[values.size() + i]) {
            ++mismatches;
            ADD_FAILURE() << exactText(fixed[i].first) << " to " << fixed[i].second << ": ours " << ours << ", node "
                          << answers[values.size() + i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}
