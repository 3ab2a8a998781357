/*
 * Checks how typed coordinates are read: decimal pairs, MGRS, UTM and degrees with minutes and
 * seconds. Whole texts go through parseCoordinate by way of checkCases, which compares the
 * position, the notation recognised and whether longitude came first. The text clean-up and the
 * two component readers are also tested by themselves, so a failure can be traced to a stage. Much
 * of the tables is text that must be refused, as a wrong position is worse than none. Length and
 * running time are bounded as well.
 */
#include "geo/CoordinateParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

using namespace vesk::geo;

namespace {

// What a text that can be read must give.
struct Expected {
    double lat;
    double lon;
    CoordFormat format;
    // False unless a row says otherwise. It is set where the size of the numbers made the reader
    // swap them, but stays false where letters tell the axes apart, as in "122.3W 45.5N".
    bool lonFirst = false;
};

struct Case {
    const char *text;
    // Empty means that the text must be refused.
    std::optional<Expected> expected;
};

// Runs one table through parseCoordinate. The text is part of every message, since the rows have
// no other name.
void checkCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        const auto got = parseCoordinate(c.text);
        // A row wrongly accepted or refused ends the whole table here, because the fields below
        // could not be compared; a wrong field lets the remaining rows run.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (!got)
            continue;
        // Half a unit of the sixth decimal, to which the expected values are rounded: 45.504166...
        // stands in the tables as 45.504167.
        EXPECT_NEAR(got->lat, c.expected->lat, 5e-7) << "'" << c.text << "'";
        EXPECT_NEAR(got->lon, c.expected->lon, 5e-7) << "'" << c.text << "'";
        EXPECT_EQ(got->format, c.expected->format) << "'" << c.text << "'";
        EXPECT_EQ(got->lonFirst, c.expected->lonFirst) << "'" << c.text << "'";
    }
}

// Short names to keep the tables narrow. S is the degrees, minutes and seconds notation here, not
// south.
constexpr auto D = CoordFormat::DECIMAL;
constexpr auto M = CoordFormat::MGRS;
constexpr auto U = CoordFormat::UTM;
constexpr auto S = CoordFormat::DMS;

} // namespace

TEST(ParseCoordinate, DecimalPairs)
{
    // Without letters the first number is the latitude, even where both orders would do, as in
    // "10, 20". If its size is over 90 the two are swapped, and the result must still be in range:
    // "-91, 91" fails as its latitude would be 91. "45, 181" is not swapped, since 45 is a
    // possible latitude, and so fails on its longitude.
    checkCases({
        {"45.5, -122.3", Expected{45.5, -122.3, D}},
        {"45.5 -122.3", Expected{45.5, -122.3, D}},
        {"45.5;-122.3", Expected{45.5, -122.3, D}},
        {"45.5|-122.3", Expected{45.5, -122.3, D}},
        {"45.5/-122.3", Expected{45.5, -122.3, D}},
        {"lat: 45.5, lon: -122.3", Expected{45.5, -122.3, D}},
        {"Latitude=45.5 Longitude = -122.3", Expected{45.5, -122.3, D}},
        {"(45.5, -122.3)", Expected{45.5, -122.3, D}},
        {"[45.5, -122.3]", Expected{45.5, -122.3, D}},
        {"{ 45.5 , -122.3 }", Expected{45.5, -122.3, D}},
        {"  45.5,   -122.3 ;. ", Expected{45.5, -122.3, D}},
        {"45.5N 122.3W", Expected{45.5, -122.3, D}},
        {"N 45.5, W 122.3", Expected{45.5, -122.3, D}},
        {"45.5\xC2\xB0 N, 122.3\xC2\xB0 W", Expected{45.5, -122.3, D}},
        {"122.3W 45.5N", Expected{45.5, -122.3, D}},
        // The letter before 122.3 joins it and the one after it joins too, so
        // the decimal reading refuses it; the degrees reading takes it.
        {"45.5 n 122.3 w", Expected{45.5, -122.3, S}},
        {"-122.3, 45.5", Expected{45.5, -122.3, D, true}},
        {"\xE2\x88\x92"
         "122.3, 45.5",
         Expected{45.5, -122.3, D, true}}, // typographic minus
        {"10, 20", Expected{10, 20, D}},
        {"+45.5, +7", Expected{45.5, 7, D}},
        {"100, 200", std::nullopt},
        {"45, 181", std::nullopt},
        {"-91, 10", Expected{10, -91, D, true}}, // |a| over 90 reads longitude first
        {"-91, 91", std::nullopt},
        {"N45.5N, 122W", std::nullopt},
        {"45.5, -122.3, 100", std::nullopt},
        {"45.5", std::nullopt},
        {"latitude", std::nullopt},
    });
}

TEST(ParseCoordinate, Mgrs)
{
    // Fewer digits name a larger square, and the answer is its south-west corner, not its middle.
    // The row with 2337 0651 means 23370 and 06510, which is 9 m south of 06519 and so about
    // 0.00008 degrees lower. With no digits at all the corner of the 100 km square is given. Case
    // and spaces make no difference.
    checkCases({
        {"18SUJ2337106519", Expected{38.889801, -77.036543, M}},
        {"18S UJ 23371 06519", Expected{38.889801, -77.036543, M}},
        {"18suj2337106519", Expected{38.889801, -77.036543, M}},
        {"18SUJ23370651", Expected{38.889719, -77.036552, M}},
        {"18SUJ", Expected{38.826093, -77.303925, M}},
        {"18SUJ233710651", std::nullopt},    // odd digit count
        {"18SAJ2337106519", std::nullopt},   // column letter not in zone 18's set
        {"18SUJ233710651900", std::nullopt}, // more than 10 digits
        {"61SUJ2337106519", std::nullopt},   // zone out of range
        {"0SUJ2337106519", std::nullopt},
        {"118SUJ2337106519", std::nullopt}, // three zone digits
        {"18IUJ2337106519", std::nullopt},  // I is no band
        {"18SUW2337106519", std::nullopt},  // W is no row letter
    });
}

TEST(ParseCoordinate, Utm)
{
    // An easting of 500000 lies on the zone's central meridian, zone times 6 minus 183: -123 for
    // zone 10 and 15 for zone 33. The letter S has two meanings. With northing 4306519 the place
    // is at 38.9 north, inside band S (32 to 40), so S is the band. Northing 4983000 would be at
    // 45 north, outside that band, so S means the southern half and the latitude becomes -45.3. No
    // letter at all is read as north.
    checkCases({
        {"10T 500000 4983000", Expected{45.000446, -123, U}},
        {"10T 500000mE 4983000mN", Expected{45.000446, -123, U}},
        {"10t 500000e 4983000n", Expected{45.000446, -123, U}},
        {"10 T 500000 m E 4983000 m N", std::nullopt}, // "m E" is not one unit
        {"10 T 500000 m 4983000 N", Expected{45.000446, -123, U}},
        {"10 500000 4983000", Expected{45.000446, -123, U}},
        {"33 S 500000 4983000", Expected{-45.306504, 15, U}},
        {"18S 323371 4306519", Expected{38.889801, -77.036543, U}}, // band S where the position lies in it
        {"33 G 500000 4983000", Expected{-45.306504, 15, U}},
        {"61T 500000 4983000", std::nullopt},
        {"10T500000 4983000", std::nullopt},
        {"10T 50 4983000", std::nullopt},       // easting of two digits
        {"10T 50000000 4983000", std::nullopt}, // easting of eight digits
        {"10T 500000 498300000", std::nullopt}, // northing of nine digits
    });
}

TEST(ParseCoordinate, DegreesMinutesSeconds)
{
    // The main example is 45 + 30/60 + 15/3600 = 45.504167 and 122 + 10/60 + 5/3600 = 122.168056.
    // In "-0 30" the minus has to come from the text, since the number -0 compares equal to 0 and
    // would lose it; the result is -0.5. The ordinal sign and the ring above are accepted as
    // degree signs, because people type them for one.
    checkCases({
        {"45\xC2\xB0"
         "30\xE2\x80\xB2"
         "15\xE2\x80\xB3N 122\xC2\xB0"
         "10\xE2\x80\xB2"
         "5\xE2\x80\xB3W",
         Expected{45.504167, -122.168056, S}},
        {"45 30 15 N, 122 10 5 W", Expected{45.504167, -122.168056, S}},
        {"45:30:15 -122:10:05", Expected{45.504167, -122.168056, S}},
        {"45\xC2\xB0 30.5' N, 122\xC2\xB0 15.2' W", Expected{45.508333, -122.253333, S}},
        {"45 0 0 N, 122 0 0 W", std::nullopt},
        {"45\xC2\xB0"
         "0\xE2\x80\xB2"
         "0\xE2\x80\xB3N, 122\xC2\xB0"
         "0\xE2\x80\xB2"
         "0\xE2\x80\xB3W",
         Expected{45, -122, S}},
        {"-0 30, 10 20", Expected{-0.5, 10.333333, S}},
        {"S 45 30 15, W 122 10 5", Expected{45.504167, 122.168056, S}},
        {"122 10 5 W, 45 30 15 N", Expected{45.504167, -122.168056, S}},
        {"45\xC2\xBA"
         "30'15\" S 122\xCB\x9A"
         "10'5\" E",
         Expected{-45.504167, 122.168056, S}},
        {"95 30 15 N, 122 10 5 W", std::nullopt},
        {"45 30 15 N, 190 10 5 W", std::nullopt},
    });
}

TEST(ParseCoordinate, RefusesOverLongEmptyAndUnreadableText)
{
    const std::string good = "45.5, -122.3";
    // The 12 bytes of good text are filled up with spaces to 256, the longest text accepted. One
    // more space must then make it fail, although trimming would leave the same coordinate, so the
    // length is judged on the text as given.
    std::string padded = good + std::string(256 - good.size(), ' ');
    ASSERT_EQ(padded.size(), 256u);
    EXPECT_TRUE(parseCoordinate(padded).has_value());
    padded += ' ';
    EXPECT_FALSE(parseCoordinate(padded).has_value()); // 257 bytes

    // Among these are words and forms a general number reader might take: NaN, Infinity and the
    // exponent in 1e3 are not numbers here.
    for (const char *text :
         {"", "   ", "()", "[ ]", "hello", "geo:45,7", "45.5,", ",", "\xC2\xB0", "NaN, 4", "Infinity, 4", "1e3, 4"})
        EXPECT_FALSE(parseCoordinate(text).has_value()) << "'" << text << "'";
}

TEST(ParseCoordinate, LongAdversarialTextStaysFast)
{
    // Texts built to make backtracking matchers work hard: every stage is
    // a linear or small quadratic scan over at most 256 bytes.
    const std::string inputs[] = {
        std::string(256, '1'),
        std::string(128, '(') + std::string(128, ')'),
        [] {
            // The built texts stop at 250 to 252 bytes and the others are exactly 256. They must
            // not grow past 256, or the length test would refuse them at once and the scans would
            // not be timed at all.
            std::string s;
            while (s.size() < 250)
                s += "1 ";
            return s;
        }(),
        [] {
            std::string s;
            while (s.size() < 250)
                s += "n ";
            return s + "e";
        }(),
        [] {
            std::string s;
            while (s.size() < 250)
                s += "1:";
            return s;
        }(),
        [] {
            std::string s;
            while (s.size() < 250)
                s += "lat ";
            return s;
        }(),
        std::string(255, ',') + "1",
    };
    // A steady clock, so a change of the system time cannot upset the result. The limit covers 50
    // rounds of seven texts, 350 calls, and is wide enough for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 50; ++round) {
        for (const auto &text : inputs)
            EXPECT_FALSE(parseCoordinate(text).has_value());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(NormaliseCoordinateText, CleansTheText)
{
    // White space shrinks to one space, a comma is followed by one space, a semicolon between the
    // numbers becomes a comma, and separators at the ends go. A label is dropped when a number
    // follows it, but the numbers keep their order: "LONG: 7 LAT: 45" gives "7 45", so nothing
    // later can tell which was the longitude.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"  (45.5 ,  -122.3)  ", "45.5, -122.3"},
        {"lat=45.5; lng=-122.3", "45.5, -122.3"},
        {"LONG: 7 LAT: 45", "7 45"},
        {"latitude north", "latitude north"}, // no number follows the label
        {"flat 5", "flat 5"},                 // not a whole word
        {"45.5\t\n-122.3", "45.5 -122.3"},
        {"\v45.5\f,\r-122.3\v", "45.5, -122.3"}, // every ASCII white space counts
        {"1,,2", "1, , 2"},
        {"45\xE2\x80\x93"
         "3",
         "45-3"}, // en dash
        {"45\xE2\x80\x99"
         "3\xE2\x80\x9D",
         "45'3\""},                   // typographic quotes
        {"(45.5\n, 1)", "(45.5, 1)"}, // a line break keeps the brackets
        {",;; 45 46...", "45 46"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normaliseCoordinateText(c.in), c.out) << "'" << c.in << "'";
    // 300 bytes are over the limit of 256, and such a text comes back as it was.
    const std::string longText(300, 'x');
    EXPECT_EQ(normaliseCoordinateText(longText), longText);
}

TEST(CoordinateComponents, DecimalAndDms)
{
    // A letter decides the sign and overrides a minus: "-45.5 N" is 45.5, and "-45.5 S" stays
    // -45.5 rather than turning positive. Letters are reported in upper case, 0 meaning none. A
    // decimal point needs digits on both sides, and a second letter is refused.
    const struct {
        const char *segment;
        double value;
        char letter;
        bool ok;
    } decimal[] = {
        {"45.5", 45.5, 0, true},  {"-45.5 S", -45.5, 'S', true}, {"-45.5 N", 45.5, 'N', true},
        {"w 12", -12, 'W', true}, {"12.", 0, 0, false},          {".5", 0, 0, false},
        {"N12S", 0, 0, false},    {"12 x", 0, 0, false},         {"+7", 7, 0, true},
    };
    for (const auto &c : decimal) {
        const auto got = parseDecimalComponent(c.segment);
        EXPECT_EQ(got.ok, c.ok) << c.segment;
        // Value and letter count just for a segment that was read; the zeros in the refused rows
        // are fillers.
        if (got.ok) {
            EXPECT_DOUBLE_EQ(got.value, c.value) << c.segment;
            EXPECT_EQ(got.letter, c.letter) << c.segment;
        }
    }
    // Minutes are sixtieths and seconds 3600ths of a degree: 45:30:36 is 45 + 0.5 + 0.01 = 45.51,
    // made negative by the s. Ninety minutes and ninety seconds add 1.5 and 0.025, so "10 90 90"
    // gives 11.525.
    const struct {
        const char *segment;
        double value;
        char letter;
        bool ok;
    } dms[] = {
        {"45 30", 45.5, 0, true},
        {"45:30:36 s", -45.51, 'S', true},
        {"x 10 30 W", -10.5, 'W', true}, // text before the degrees is skipped
        {"45", 0, 0, false},             // degrees need a separator after them
        {"-0 30", -0.5, 0, true},
        {"10 90 90", 10 + 1.5 + 0.025, 0, true}, // no range test on minutes and seconds
    };
    for (const auto &c : dms) {
        const auto got = parseDmsComponent(c.segment);
        EXPECT_EQ(got.ok, c.ok) << c.segment;
        if (got.ok) {
            // A small tolerance here, since the value is a sum of fractions such as 36/3600 that a
            // double cannot hold exactly.
            EXPECT_NEAR(got.value, c.value, 1e-12) << c.segment;
            EXPECT_EQ(got.letter, c.letter) << c.segment;
        }
    }
}

TEST(CoordFormatName, NamesEveryValue)
{
    EXPECT_EQ(coordFormatName(CoordFormat::DECIMAL), "DECIMAL");
    EXPECT_EQ(coordFormatName(CoordFormat::MGRS), "MGRS");
    EXPECT_EQ(coordFormatName(CoordFormat::UTM), "UTM");
    EXPECT_EQ(coordFormatName(CoordFormat::DMS), "DMS");
    // Numbers outside the enum, above and below its values, get the name of the decimal notation
    // instead of an empty text.
    EXPECT_EQ(coordFormatName(static_cast<CoordFormat>(7)), "DECIMAL");
    EXPECT_EQ(coordFormatName(static_cast<CoordFormat>(-1)), "DECIMAL");
}
