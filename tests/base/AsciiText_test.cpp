/*
 * Checks byte-wise text helpers: character classes, digit values, case mapping, trimming, the
 * number scanner and the item id rule. Inputs sit on both sides of each range's limits, and bytes
 * above 0x7F show that these are never taken for letters, digits or spaces. The helpers keep no
 * state between calls here, so the tests can run in any order.
 */
#include "base/AsciiText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::base;

TEST(AsciiText, ClassesAreAsciiOnlyWhateverTheLocale)
{
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        EXPECT_TRUE(isAsciiSpace(c)) << int(c);
    // 0x08 and 0x0E lie just outside the run 0x09 to 0x0D; 0xA0 and 0x85 are spaces in Latin-1,
    // which a locale-aware check could accept.
    for (char c : {'\0', '\x08', '\x0E', 'a', '\xA0', '\x85'})
        EXPECT_FALSE(isAsciiSpace(c)) << int(c);
    EXPECT_TRUE(isAsciiDigit('0') && isAsciiDigit('9'));
    // '/' and ':' are the direct neighbours of '0' and '9'; 0xB2 is a superscript two in Latin-1.
    EXPECT_FALSE(isAsciiDigit('/') || isAsciiDigit(':') || isAsciiDigit('\xB2'));
    EXPECT_TRUE(isAsciiLetter('a') && isAsciiLetter('Z'));
    EXPECT_FALSE(isAsciiLetter('@') || isAsciiLetter('[') || isAsciiLetter('`') || isAsciiLetter('{') || isAsciiLetter('\xE4'));
    EXPECT_EQ(hexValue('0'), 0);
    EXPECT_EQ(hexValue('f'), 15);
    EXPECT_EQ(hexValue('F'), 15);
    EXPECT_EQ(hexValue('g'), -1);
    EXPECT_EQ(hexValue('G'), -1);
}

TEST(AsciiText, RadixDigitsRunToThirtyFiveInEitherCase)
{
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'A', 10}, {'f', 15}, {'g', 16},    {'G', 16},  {'z', 35}, {'Z', 35}, {'/', -1},
                 {':', -1}, {'@', -1}, {'[', -1}, {'`', -1}, {'{', -1}, {'\xE4', -1}, {'\0', -1}, {' ', -1}, {'-', -1}};
    for (const auto &test : cases)
        EXPECT_EQ(radixDigitValue(test.c), test.value) << test.c;
    // A hexadecimal digit is a radix digit below 16.
    for (int c = 0; c < 256; ++c) {
        // A byte that is no digit gives -1, which is below 16 and so passes through as the -1
        // expected of hexValue; 'g' gives 16 and must become -1.
        const int radix = radixDigitValue(static_cast<char>(c));
        EXPECT_EQ(hexValue(static_cast<char>(c)), radix < 16 ? radix : -1) << c;
    }
}

TEST(AsciiText, CaseAndTrimmingTouchOnlyAscii)
{
    // The two bytes C3 84 are one UTF-8 letter and must come through unchanged, or the text would
    // stop being valid UTF-8.
    EXPECT_EQ(lowerAscii("MbTiles \xC3\x84Z"), "mbtiles \xC3\x84z");
    EXPECT_EQ(upperAscii("n45 \xC3\xA4w"), "N45 \xC3\xA4W");
    EXPECT_EQ(lowerAscii('Q'), 'q');
    EXPECT_EQ(upperAscii('q'), 'Q');
    EXPECT_EQ(upperAscii('\xE4'), '\xE4');
    EXPECT_EQ(trimAscii(" \t12 3\r\n"), "12 3");
    EXPECT_EQ(trimAscii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trimAscii(" \n "), "");
    EXPECT_EQ(trimAsciiStart("  -12 "), "-12 ");
    EXPECT_EQ(trimAsciiStart(""), "");
}

TEST(AsciiText, ScanDecimalFindsTheEndOfANumber)
{
    // The end is the index just past the number, or the start index when no number begins there. A
    // point counts only with a digit after it: "12.5x" ends at 4, but "12." ends at 2.
    struct Case {
        const char *text;
        size_t from;
        bool allowMinus;
        size_t end;
    };
    const std::vector<Case> cases = {
        {"12", 0, false, 2},    {"12.5x", 0, false, 4}, {"12.", 0, false, 2}, {".5", 0, false, 0},   {"-3.25", 0, true, 5},
        {"-3.25", 0, false, 0}, {"-", 0, true, 0},      {"a-7", 1, true, 3},  {"z=9.", 2, false, 3}, {"", 0, true, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scanDecimal(c.text, c.from, c.allowMinus), c.end) << c.text;
}

TEST(AsciiText, ItemIdsAreOneToSixtyFourOfLettersDigitsAndFourMarks)
{
    // Held as std::string, not as a C string, so that the last case can carry a NUL in the middle;
    // its explicit length of 5 keeps the 'x' behind it.
    const struct {
        std::string text;
        bool id;
    } cases[] = {
        {"a", true},
        {"Marker-1:team.a_b", true},
        {std::string(64, 'z'), true},
        {"", false},
        {std::string(65, 'z'), false},
        {"two words", false},
        {"slash/no", false},
        {"quote'", false},
        {"caf\xC3\xA9", false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isItemIdText(c.text), c.id) << c.text;
}
