// The sentence codec: envelope and checksum rules, field conversions and the
// five typed records, as tables of sentences and what they must read as.
#include "gnss/NmeaParser.h"
#include "tests/gnss/NmeaSentences.h"
#include "gnss/NmeaSentence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace vesk::gnss;

using vesk::gnss::test::withChecksum;
namespace {

const char *kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// The sentence with its correct checksum appended.
GgaData gga(const std::string &body)
{
    // Strict parsing is used because withChecksum supplies the checksum, so a refusal here points
    // at the body.
    const auto m = NmeaParser::parseSentence(withChecksum(body), true);
    EXPECT_TRUE(m) << body;
    // EXPECT_TRUE only records a failure and carries on, so a refused sentence yields an empty
    // record instead of dereferencing an empty optional. A sentence of another type makes std::get
    // throw.
    return m ? std::get<GgaData>(m->data) : GgaData{};
}

RmcData rmc(const std::string &body)
{
    const auto m = NmeaParser::parseSentence(withChecksum(body), true);
    EXPECT_TRUE(m) << body;
    return m ? std::get<RmcData>(m->data) : RmcData{};
}

} // namespace

TEST(NmeaSentence, TheExampleGgaReadsInFull)
{
    const auto m = NmeaParser::parseSentence(kGga, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->talker, "GP");
    EXPECT_STREQ(nmeaMessageTypeName(*m), "GGA");
    const auto &g = std::get<GgaData>(m->data);
    // 12:35:19 is held as seconds of the day: 12 * 3600 + 35 * 60 + 19 = 45319.
    EXPECT_DOUBLE_EQ(*g.timeOfDay, 45319);
    // The last two integer digits and the fraction are minutes: 4807.038 is 48 + 7.038 / 60 =
    // 48.1173 degrees.
    EXPECT_NEAR(*g.latitude, 48.1173, 1e-12);
    EXPECT_NEAR(*g.longitude, 11.0 + 31.0 / 60.0, 1e-12);
    EXPECT_EQ(g.quality, 1);
    EXPECT_DOUBLE_EQ(*g.satellitesUsed, 8);
    EXPECT_DOUBLE_EQ(*g.hdop, 0.9);
    EXPECT_DOUBLE_EQ(*g.altitudeMsl, 545.4);
    EXPECT_DOUBLE_EQ(*g.geoidSeparation, 46.9);
    // Height above the ellipsoid is the altitude plus the geoid separation, 545.4 + 46.9. The sum
    // is rounded in binary, hence the tolerance.
    EXPECT_NEAR(*g.heightAboveEllipsoid, 592.3, 1e-9);
    EXPECT_FALSE(g.differentialAge);
}

TEST(NmeaSentence, ChecksumAndStrictness)
{
    const std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    // Strictness matters only when there is no '*': the bare body reads leniently and is refused
    // strictly. Once a '*' is there, exactly two matching hex digits must follow in both modes,
    // though white space around those digits is ignored.
    struct Case {
        std::string text;
        bool strict;
        bool read;
    } cases[] = {
        {"$" + body + "*47", true, true},
        {"$" + body + "*47", false, true},
        {"$" + body + "*48", true, false},
        {"$" + body + "*48", false, false},
        {"$" + body, false, true},
        {"$" + body, true, false},
        {"$" + body + "*", false, false},
        {"$" + body + "*4", false, false},
        {"$" + body + "*470", false, false},
        {"$" + body + "*4G", false, false},
        {"$" + body + "* 47 ", true, true},
        {"  \t$" + body + "*47\r\n", true, true},
        {"#" + body + "*47", false, false},
        {"$", false, false},
        {"", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readNmeaSentence(c.text, c.strict).has_value(), c.read) << c.text << " strict " << c.strict;

    // Lower-case hex digits count as upper-case ones.
    const std::string lower = withChecksum("GPGSV,1,1,00,");
    std::string lowered = lower;
    for (auto &ch : lowered)
        if (ch >= 'A' && ch <= 'F' && &ch > &lowered[lowered.find('*')])
            ch = static_cast<char>(ch - 'A' + 'a');
    EXPECT_TRUE(readNmeaSentence(lowered, true)) << lowered;
    // Same-meaning results with and without surrounding white space.
    const auto a = NmeaParser::parseSentence(kGga, true);
    const auto b = NmeaParser::parseSentence(std::string(" ") + kGga + "\r\n", true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::get<GgaData>(a->data).latitude, std::get<GgaData>(b->data).latitude);
}

TEST(NmeaSentence, AddressesAndFields)
{
    // The envelope reader accepts '!' as well as '$' and splits any five-letter address into a
    // two-letter talker and a three-letter type. Refusing types without a typed record is left to
    // parseSentence, as the last check on this sentence shows.
    const auto ais = readNmeaSentence("!AIVDM,1,1,,B,15M67FC000G?ufbE`FepT@3n00Sa,0*5C", false);
    ASSERT_TRUE(ais);
    EXPECT_EQ(ais->talker, "AI");
    EXPECT_EQ(ais->type, "VDM");
    EXPECT_FALSE(NmeaParser::parseSentence("!AIVDM,1,1,,B,15M67FC000G?ufbE`FepT@3n00Sa,0*5C", false));

    // An address beginning with P has no talker part: the whole address becomes the type and the
    // talker stays empty.
    const auto garmin = readNmeaSentence(withChecksum("PGRMZ,246,f,3"), true);
    ASSERT_TRUE(garmin);
    EXPECT_TRUE(garmin->proprietary);
    EXPECT_EQ(garmin->talker, "");
    EXPECT_EQ(garmin->type, "PGRMZ");
    EXPECT_FALSE(NmeaParser::parseSentence(withChecksum("PGRMZ,246,f,3"), true));

    // Both checksums are right, so these are refused for their address alone: one is four
    // characters long, the other empty.
    EXPECT_FALSE(readNmeaSentence(withChecksum("GPGG,1,2"), true));
    EXPECT_FALSE(readNmeaSentence(withChecksum(""), true));
    const auto trailing = readNmeaSentence(withChecksum("GPXYZ,a,,b,"), true);
    ASSERT_TRUE(trailing);
    // Empty fields are kept, the one after the last comma too. The typed readers find values by
    // position, so dropping one would shift every later value.
    EXPECT_EQ(trailing->fields, (std::vector<std::string>{"GPXYZ", "a", "", "b", ""}));

    // These are well-formed types without a typed record, an address one letter too long, and
    // lower-case addresses, which are not folded to upper case.
    for (const char *other : {"GPGLL,4916.45,N,12311.12,W,225444,A", "GPZDA,201530.00,04,07,2002,00,00", "GPGGAX,123519",
                              "gpgga,123519", "GPgga,123519"})
        EXPECT_FALSE(NmeaParser::parseSentence(withChecksum(other), true)) << other;

    // Only the fields that were asked for are split.
    const auto head = readNmeaSentenceHead(withChecksum("GPGGA,1,2,3,4,5,6"), true, 2);
    ASSERT_TRUE(head);
    // The limit counts the address as a field, so 2 leaves the address and one value.
    EXPECT_EQ(head->fields, (std::vector<std::string>{"GPGGA", "1"}));
}

TEST(NmeaSentence, FieldConversions)
{
    // The value needs at least three integer digits, minutes below 60, a digit after any point and
    // a total of at most 90 degrees. Signs, spaces and exponents are refused, and the hemisphere
    // must be a single N or S in either case. Without a valid hemisphere the whole latitude is
    // left out.
    struct Angle {
        const char *value, *hemisphere;
        std::optional<double> latitude;
    } latitudes[] = {
        {"4807.038", "N", 48.1173},      {"4807.038", "n", 48.1173},       {"4807.038", "S", -48.1173},
        {"4807.038", "X", std::nullopt}, {"4807.038", "NN", std::nullopt}, {"4807.038", "", std::nullopt},
        {"07.5", "N", std::nullopt},     {"4860.000", "N", std::nullopt},  {"4859.999", "N", 48 + 59.999 / 60},
        {"9000.000", "S", -90.0},        {"9000.001", "N", std::nullopt},  {"4807", "N", 48 + 7.0 / 60},
        {"4807.", "N", std::nullopt},    {"-4807.0", "N", std::nullopt},   {"48 07.0", "N", std::nullopt},
        {"1e3", "N", std::nullopt},      {"", "N", std::nullopt},
    };
    for (const auto &c : latitudes) {
        // The value lands in field 2, its hemisphere in field 3 and the quality in field 6.
        const auto g = gga(std::string("GPGGA,,") + c.value + "," + c.hemisphere + ",,,1");
        ASSERT_EQ(g.latitude.has_value(), c.latitude.has_value()) << c.value << c.hemisphere;
        if (c.latitude)
            EXPECT_NEAR(*g.latitude, *c.latitude, 1e-12) << c.value;
    }
    EXPECT_NEAR(*gga("GPGGA,,,,17959.999,W,1").longitude, -(179 + 59.999 / 60), 1e-12);
    EXPECT_FALSE(gga("GPGGA,,,,18000.001,E,1").longitude);
    // N is a valid hemisphere letter, but not for a longitude.
    EXPECT_FALSE(gga("GPGGA,,,,01131.000,N,1").longitude);

    // Exactly six digits must come before the point. Second 60 is allowed for leap seconds, so a
    // time can pass the end of the day: 235960.5 is 82800 + 3540 + 60.5 = 86400.5. Unlike an
    // angle, a time may end in a bare point.
    struct Time {
        const char *text;
        std::optional<double> seconds;
    } times[] = {
        {"235960.5", 86400.5},    {"000000", 0.0},           {"123519.25", 45319.25},     {"235959.", 86399.0},
        {"23596", std::nullopt},  {"2359601", std::nullopt}, {"240000", std::nullopt},    {"236000", std::nullopt},
        {"235961", std::nullopt}, {"12a519", std::nullopt},  {"123519.2x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : times) {
        // The sentence stops after the time. Fields beyond the end read as empty ones.
        const auto g = gga(std::string("GPGGA,") + c.text);
        ASSERT_EQ(g.timeOfDay.has_value(), c.seconds.has_value()) << c.text;
        if (c.seconds)
            EXPECT_DOUBLE_EQ(*g.timeOfDay, *c.seconds) << c.text;
    }

    // The text is day, month, two-digit year. Years from 80 belong to the 1900s and lower ones to
    // the 2000s, so 80 gives 1980 and 79 gives 2079. The day is checked against the real month
    // length, leap years included.
    struct Date {
        const char *text;
        std::optional<NmeaDate> date;
    } dates[] = {
        {"290224", NmeaDate{2024, 2, 29}}, {"290223", std::nullopt},          {"010179", NmeaDate{2079, 1, 1}},
        {"010180", NmeaDate{1980, 1, 1}},  {"290200", NmeaDate{2000, 2, 29}}, {"311299", NmeaDate{1999, 12, 31}},
        {"310424", std::nullopt},          {"001024", std::nullopt},          {"011324", std::nullopt},
        {"01012", std::nullopt},           {"0101240", std::nullopt},         {"0a0124", std::nullopt},
    };
    for (const auto &c : dates)
        EXPECT_EQ(rmc(std::string("GPRMC,,A,,,,,,,") + c.text).date, c.date) << c.text;

    // Numbers follow JavaScript's Number(); non-finite ones are dropped.
    struct Number {
        const char *text;
        std::optional<double> value;
    } numbers[] = {
        {"0.9", 0.9},
        {" 12 ", 12.0},
        {"0x10", 16.0},
        {"1e2", 100.0},
        {"-3.5", -3.5},
        {"Infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"abc", std::nullopt},
        {"  ", std::nullopt},
        {"", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto &c : numbers) {
        // A comma would split the field: read it as field 8 only when it has none.
        if (std::string(c.text).find(',') != std::string::npos)
            continue;
        // The text becomes field 8, the HDOP. Blank text gives no value, where Number() would give
        // 0, so a missing reading cannot pass for a real zero.
        EXPECT_EQ(gga(std::string("GPGGA,,,,,,1,,") + c.text).hdop, c.value) << c.text;
    }

    // Only the whole numbers 1 to 8 are kept. Anything else becomes 0, which is also the value for
    // an empty field.
    struct Quality {
        const char *text;
        int quality;
    } qualities[] = {{"1", 1}, {"8", 8}, {"9", 0}, {"", 0}, {"2.5", 0}, {"-1", 0}, {"4", 4}, {"x", 0}};
    for (const auto &c : qualities)
        EXPECT_EQ(gga(std::string("GPGGA,,,,,,") + c.text).quality, c.quality) << c.text;
}

TEST(NmeaSentence, TypedRecords)
{
    const auto r = rmc("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E");
    EXPECT_TRUE(r.active);
    EXPECT_DOUBLE_EQ(*r.timeOfDay, 22 * 3600 + 54 * 60 + 46);
    EXPECT_NEAR(*r.latitude, 49 + 16.45 / 60, 1e-12);
    EXPECT_NEAR(*r.longitude, -(123 + 11.12 / 60), 1e-12);
    EXPECT_DOUBLE_EQ(*r.speedKnots, 0.5);
    // One knot is 1852 / 3600 metres per second.
    EXPECT_DOUBLE_EQ(*r.speedMps, 0.5 * 0.5144444444444445);
    EXPECT_DOUBLE_EQ(*r.course, 54.7);
    EXPECT_EQ(r.date, (NmeaDate{1994, 11, 19}));
    EXPECT_DOUBLE_EQ(*r.magneticVariation, 20.3);
    EXPECT_FALSE(rmc("GPRMC,225446,V").active);
    // The status is compared without regard to case but must be a single letter, so "AA" is not
    // active.
    EXPECT_TRUE(rmc("GPRMC,225446,a").active);
    EXPECT_FALSE(rmc("GPRMC,225446,AA").active);
    // An empty speed stays missing after conversion instead of turning into 0 m/s.
    EXPECT_FALSE(rmc("GPRMC,225446,A,,,,,,,").speedMps);

    auto parse = [](const std::string &body) { return NmeaParser::parseSentence(withChecksum(body), true); };
    const auto gsa = std::get<GsaData>(parse("GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1")->data);
    EXPECT_TRUE(gsa.automatic);
    EXPECT_EQ(gsa.fixType, FixType::ThreeD);
    EXPECT_STREQ(fixTypeName(gsa.fixType), "3d");
    // Fields 3 to 14 are twelve id slots. Empty slots are skipped, yet the three dilution values
    // are still read from fields 15 to 17.
    EXPECT_EQ(gsa.satelliteIds, (std::vector<double>{4, 5, 9, 12, 24}));
    EXPECT_DOUBLE_EQ(*gsa.pdop, 2.5);
    EXPECT_DOUBLE_EQ(*gsa.hdop, 1.3);
    EXPECT_DOUBLE_EQ(*gsa.vdop, 2.1);
    struct FixCase {
        const char *field;
        FixType type;
    } fixTypes[] = {
        {"1", FixType::None}, {"2", FixType::TwoD}, {"3", FixType::ThreeD}, {"", FixType::None}, {"4", FixType::None}};
    for (const auto &c : fixTypes)
        EXPECT_EQ(std::get<GsaData>(parse(std::string("GPGSA,M,") + c.field)->data).fixType, c.type) << c.field;
    EXPECT_FALSE(std::get<GsaData>(parse("GPGSA,M,3")->data).automatic);
    // A value outside the enumeration falls back to the name "none".
    EXPECT_STREQ(fixTypeName(static_cast<FixType>(7)), "none");

    const auto gsv = std::get<GsvData>(parse("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,,1")->data);
    EXPECT_DOUBLE_EQ(*gsv.messageCount, 3);
    EXPECT_DOUBLE_EQ(*gsv.messageNumber, 1);
    EXPECT_DOUBLE_EQ(*gsv.satellitesInView, 11);
    // Satellites come in blocks of four fields from field 4 on. The lone "1" after the third block
    // does not fill a block and adds no satellite.
    ASSERT_EQ(gsv.satellites.size(), 3u);
    EXPECT_DOUBLE_EQ(gsv.satellites[1].id, 4);
    EXPECT_DOUBLE_EQ(*gsv.satellites[1].azimuth, 270);
    EXPECT_FALSE(gsv.satellites[2].snr);
    // More than four blocks, and a block without an id skipped.
    const auto many = std::get<GsvData>(parse("GPGSV,1,1,5,1,,,,,9,9,9,3,,,,4,,,,5,,,,6,,,")->data);
    // Six blocks are given, and the second has values but no id, which leaves five.
    EXPECT_EQ(many.satellites.size(), 5u);

    const auto vtg = std::get<VtgData>(parse("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A")->data);
    EXPECT_DOUBLE_EQ(*vtg.courseTrue, 54.7);
    EXPECT_DOUBLE_EQ(*vtg.courseMagnetic, 34.4);
    EXPECT_DOUBLE_EQ(*vtg.speedKnots, 5.5);
    // The speed comes from the km/h field, not from the knots: 10.2 / 3.6 is about 2.833, while
    // 5.5 knots would be about 2.829.
    EXPECT_DOUBLE_EQ(*vtg.speedMps, 10.2 / 3.6);

    // Every field empty still gives a record.
    for (const char *empty : {"GPGGA", "GPRMC", "GPGSA", "GPGSV", "GPVTG"}) {
        const auto m = parse(empty);
        ASSERT_TRUE(m) << empty;
        // Adding 2 skips the talker "GP" and leaves the type name.
        EXPECT_STREQ(nmeaMessageTypeName(*m), empty + 2);
    }
}

TEST(NmeaSentence, HostileTextStaysBounded)
{
    std::string commas = "GPGSV,1,1,1";
    for (int i = 0; i < 5000; ++i)
        commas += ",1";
    const auto m = NmeaParser::parseSentence(withChecksum(commas), true);
    ASSERT_TRUE(m);
    // 5000 fields make 1250 blocks of four. The list follows the fields present, not the in-view
    // count, which says 1 here.
    EXPECT_EQ(std::get<GsvData>(m->data).satellites.size(), 1250u);
    EXPECT_FALSE(NmeaParser::parseSentence(std::string(100000, '$'), false));
    // 1e308 is still a finite double, so it stands as an HDOP, but as a quality it is outside 1 to
    // 8 and reads as 0.
    std::string absurd = "GPGGA,999999,99999999999999999999999.9,N,9e9999,E,1e308,1e308,1e308,1e308,M,1e308,M";
    const auto g = gga(absurd);
    EXPECT_FALSE(g.timeOfDay);
    EXPECT_FALSE(g.latitude);
    EXPECT_FALSE(g.longitude);
    EXPECT_EQ(g.quality, 0);
    EXPECT_TRUE(std::isfinite(*g.hdop));
    EXPECT_FALSE(g.heightAboveEllipsoid); // 1e308 + 1e308 overflows
}
