// The event reader: time text, number text, events and their details.
#include "links/cot/CotReader.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <optional>
#include <string>

using namespace vesk::links::cot;

namespace {

// The point can be replaced separately from the detail. The time carries milliseconds while start
// and stale do not, so both forms pass through the reader.
std::string event(const std::string &detail, const std::string &point = R"(<point lat="45.5" lon="-122.25" hae="12"/>)")
{
    return R"(<event version="2.0" uid="U-1" type="a-f-G" how="m-g" time="2024-05-01T12:34:56.789Z" )"
           R"(start="2024-05-01T12:34:56Z" stale="2024-05-01T12:44:56Z">)" +
           point + detail + "</event>";
}

// A failed parse is recorded with EXPECT, which lets the function still return a value. The empty
// Detail then makes the caller's checks fail instead of dereferencing an empty optional.
Detail detailOf(const std::string &children)
{
    const auto message = parseXml(event("<detail>" + children + "</detail>"));
    EXPECT_TRUE(message.has_value());
    return message ? message->detail : Detail{};
}

} // namespace

TEST(CotTime, ParsesTheIsoFormsOfCot)
{
    struct Case {
        const char *text;
        // Empty stands for text that must be refused, which differs from 0, the valid time of the
        // epoch.
        std::optional<int64_t> ms;
    };
    // Digits past the milliseconds are cut, not rounded, so .7891 gives 789. An offset is taken
    // away to reach UTC: 14:34 at +02:00 is 12:34, and -05:30 adds 330 minutes. A day beyond the
    // month's end rolls over, but day 00 and month 13 are refused. Hour 24 is valid only as
    // exactly 24:00:00, the next midnight. Signed years need six digits and offsets need their
    // colon.
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", 1714566896789},
        {"2024-05-01T14:34:56.7891+02:00", 1714566896789},
        {"2024-05-01", 1714521600000},
        {"2024", 1704067200000},
        {"2024-05-01T12:34:56.5Z", 1714566896500},
        {"2024-05-01T12:34:56.123456Z", 1714566896123},
        {"2024-05-01T12:34Z", 1714566840000},
        {"2024-05-01T12:34:56-05:30", 1714566896000 + 330 * 60000},
        {"2024-02-30", 1709251200000}, // runs into 1 March
        {"2024-05-01T24:00:00Z", 1714608000000},
        {"+002024-05-01", 1714521600000},
        {"-000001-01-01", -62198755200000},
        {"2024-05:00", 1704067200000 + 5 * 3600000}, // a year with an offset
        {"2024-05-01T24:00:01Z", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-05-01T12:60Z", std::nullopt},
        {"2024-05-00", std::nullopt},
        {" 2024-05-01", std::nullopt},
        {"2024-05-01 ", std::nullopt},
        {"2024-05-01T12:34:56.Z", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"24-05-01", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01T12:34:56Zjunk", std::nullopt},
        {"2024-05-01T12:34:56+0200", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseTime(c.text), c.ms) << c.text;
}

TEST(CotTime, FormatsWholeSecondsInUtc)
{
    EXPECT_EQ(formatTime(1714566896789), "2024-05-01T12:34:56Z");
    // Negative times round down to the whole second, so one millisecond before the epoch is
    // 23:59:59 of the day before, not 00:00:00.
    EXPECT_EQ(formatTime(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatTime(0), "1970-01-01T00:00:00Z");
    // This form takes a double and drops the fraction.
    EXPECT_EQ(formatTimeIfPositive(1714566896789.9), "2024-05-01T12:34:56Z");
    EXPECT_EQ(formatTimeIfPositive(0), "");
    EXPECT_EQ(formatTimeIfPositive(-5), "");
    EXPECT_EQ(formatTimeIfPositive(std::nan("")), "");
    // A value too large for a 64-bit integer must give empty text, since converting it would be
    // undefined.
    EXPECT_EQ(formatTimeIfPositive(1e300), "");
    // Four-digit years on either side of the bounds, and beyond them.
    struct Case {
        int64_t ms;
        const char *text;
    };
    // The year is padded to four characters with the minus sign counted among them, so year -1 is
    // written "-001", and 10000 simply grows to five digits.
    const Case cases[] = {
        {-62167219200000, "0000-01-01T00:00:00Z"},  {-62167219200001, "-001-12-31T23:59:59Z"},
        {-62198755200000, "-001-01-01T00:00:00Z"},  {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, "10000-01-01T00:00:00Z"}, {951782400000, "2000-02-29T00:00:00Z"},
        {4102444799000, "2099-12-31T23:59:59Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatTime(c.ms), c.text) << c.ms;
    // What it writes reads back as the same whole second.
    for (int64_t ms = -62167219200000; ms < 253402300800000; ms += 987654321987) {
        // Division truncates towards zero, so negative values are shifted by 999 first to round
        // down: -1 becomes -1000 / 1000 * 1000 = -1000, and -1000 stays as it is.
        const int64_t second = ms >= 0 ? ms / 1000 * 1000 : (ms - 999) / 1000 * 1000;
        EXPECT_EQ(parseTime(formatTime(ms)), second) << ms;
    }
    // Calendar round trip over eras, also before the common era.
    for (int64_t days : {-800000LL, -719468LL, -1LL, 0LL, 59LL, 11016LL, 2932896LL}) {
        // The chosen days sit where calendar arithmetic tends to slip: -719468 is 1 March of year
        // 0, 59 is 1 March 1970, 11016 is the leap day of 2000 and 2932896 is the last day of
        // 9999.
        const CivilDate date = civilFromDays(days);
        EXPECT_EQ(daysFromCivil(date.year, date.month, date.day), days) << days;
    }
}

TEST(CotText, ParseNumberReadsTheLeadingDecimal)
{
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    // Leading white space is skipped and reading stops at the first character that does not fit.
    // An exponent without digits is left out, so "1e" is 1, and "0x10" stops at the x and gives 0.
    // Overflow as in "1e400" gives no value, while underflow as in "1e-400" gives 0. The "-0" case
    // does not check the sign, since -0.0 equals 0.
    const Case cases[] = {
        {"  -12.5e2xyz", -1250},
        {"1e", 1},
        {"+.5", 0.5},
        {"12.5abc", 12.5},
        {"5.", 5},
        {"\t\n7", 7},
        {"1e-400", 0},
        {"-0", -0.0},
        {"1.5E+3", 1500},
        {".", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-.e5", std::nullopt},
        {"1e400", std::nullopt},
        {"Infinity", std::nullopt},
        {"0x10", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

TEST(CotText, Trim)
{
    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    // An empty prefix matches any text, and a prefix longer than the text must fail without
    // reading past its end.
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_FALSE(startsWith("ab", "abc"));
}

TEST(CotReader, ReadsTheEventHeadAndPoint)
{
    const auto m = parseXml(event("<detail><contact callsign=\"Bravo\" endpoint=\"1.2.3.4:4242:tcp\"/></detail>"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, "a-f-G");
    EXPECT_EQ(m->uid, "U-1");
    EXPECT_EQ(m->time, 1714566896789.0);
    // Ten minutes after the event's 12:34:56, or 600000 ms. The original text is kept beside the
    // number.
    EXPECT_EQ(m->stale, 1714567496000.0);
    EXPECT_EQ(m->staleText, "2024-05-01T12:44:56Z");
    EXPECT_EQ(m->how, "m-g");
    EXPECT_EQ(m->lat, 45.5);
    EXPECT_EQ(m->lon, -122.25);
    EXPECT_EQ(m->hae, 12);
    EXPECT_EQ(m->callsign, "Bravo");
    EXPECT_EQ(m->detail.endpoint, "1.2.3.4:4242:tcp");
    EXPECT_TRUE(m->endpoint.empty()); // only the TAK protocol fills it
}

TEST(CotReader, RejectsEventsWithoutAPlace)
{
    EXPECT_FALSE(parseXml(""));
    EXPECT_FALSE(parseXml("  \n "));
    EXPECT_FALSE(parseXml("<event uid=\"x\"></event>"));
    // A point that has no coordinates is refused, unlike the one below whose latitude is present
    // but unreadable.
    EXPECT_FALSE(parseXml("<event uid=\"x\"><point/></event>"));
    EXPECT_FALSE(parseXml("<event/>"));
    EXPECT_FALSE(parseXml("<other uid=\"x\"><point lat=\"1\" lon=\"1\"/></other>"));
    EXPECT_FALSE(parseXml("<event uid=\"x\"><point lat=\"1\" lon=\"1\"/>")); // truncated
    // An unreadable latitude or time is read as 0 and does not reject the event, so callers have
    // to treat 0 as possibly meaning unknown.
    const auto loose = parseXml("<event uid=\"x\" time=\"yesterday\"><point lat=\"x\" lon=\"1\"/></event>");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->lat, 0);
    EXPECT_EQ(loose->lon, 1);
    EXPECT_EQ(loose->time, 0);
    // A detail of text alone is ignored.
    const auto textDetail = parseXml(event("<detail>just text</detail>"));
    ASSERT_TRUE(textDetail);
    EXPECT_TRUE(textDetail->detail.remarks.empty());
}

TEST(CotReader, LinkPointsAndUids)
{
    // The third number of a point is ignored, and a point without a comma or with an unreadable
    // part is skipped. " 1e1 ,2x" still gives 10 and 2, because each half is read as a leading
    // decimal.
    const Detail d = detailOf(R"(<link point="45.1, -122.7, 30"/><link point="45.1"/><link point="a,1"/>)"
                              R"(<link point=" 1e1 ,2x"/><link uid="" type="t"/><link uid="first"/><link uid="second"/>)"
                              R"(<link uid="del-1" relation="none"/><link uid="del-2" relation="none"/>)"
                              R"(<link uid="del-3" relation="None"/>)");
    ASSERT_EQ(d.points.size(), 2u);
    EXPECT_EQ(d.points[0], LatLon(45.1, -122.7));
    EXPECT_EQ(d.points[1], LatLon(10, 2));
    // The last link with relation "none" wins, and the match is case-sensitive, so "None" does not
    // replace del-2.
    EXPECT_EQ(d.deletedUid, "del-2");
    EXPECT_FALSE(d.isChat); // the recorded link uid is only a chat fallback
}

TEST(CotReader, ChatFields)
{
    // An empty uid0 does not count as a sender, so the link's uid steps in. Plain text and CDATA
    // of the remarks are joined before the outer spaces are trimmed, which keeps the space between
    // the two words.
    Detail d = detailOf(R"(<__chat senderCallsign="Alpha" id="room-1"><chatgrp uid0=""/></__chat>)"
                        R"(<link uid="ANDROID-1" relation="p-p"/><remarks> hello <![CDATA[there]]> </remarks>)");
    EXPECT_TRUE(d.isChat);
    EXPECT_EQ(d.chatSenderCallsign, "Alpha");
    EXPECT_EQ(d.chatRoom, "All Chat Rooms");
    EXPECT_EQ(d.chatId, "room-1");
    EXPECT_EQ(d.chatSenderUid, "ANDROID-1");
    EXPECT_EQ(d.remarks, "hello there");

    // A chatroom attribute that is present but empty stays empty; the default name is only for a
    // missing one. A filled uid0 wins over the link.
    d = detailOf(R"(<__chat chatroom=""><chatgrp uid0="S-1"/></__chat><link uid="L"/>)");
    EXPECT_TRUE(d.isChat);
    EXPECT_EQ(d.chatRoom, "");
    EXPECT_EQ(d.chatSenderUid, "S-1");

    // A __chat element with neither attributes nor children is ignored, so no default room is set
    // either.
    d = detailOf("<__chat/><remarks>x</remarks>");
    EXPECT_FALSE(d.isChat);
    EXPECT_TRUE(d.chatRoom.empty());
}

TEST(CotReader, ShapesColoursAndTrack)
{
    // The colour comes from value when argb is missing, and the radius from the major axis of the
    // ellipse.
    const Detail d = detailOf(R"(<color value="-1"/><strokeColor value="-16776961"/><fillColor value="1090453504"/>)"
                              R"(<strokeWeight value="4.5"/><shape><ellipse major="100" minor="50"/></shape>)"
                              R"(<takv platform="ATAK-CIV"/><track course="271.5" speed="3"/>)");
    EXPECT_EQ(d.color, "-1");
    EXPECT_EQ(d.strokeColor, "-16776961");
    EXPECT_EQ(d.fillColor, "1090453504");
    EXPECT_EQ(d.strokeWeight, 4.5);
    EXPECT_EQ(d.radius, 100);
    EXPECT_EQ(d.platform, "ATAK-CIV");
    EXPECT_EQ(d.course, 271.5);

    // With both attributes present argb wins. An ellipse of size zero gives no radius, and a
    // course that is not a number gives no course rather than 0, which would mean north.
    const Detail argb = detailOf(R"(<color argb="-65536" value="-1"/><shape><ellipse major="0" minor="0"/></shape>)"
                                 R"(<track course="north"/>)");
    EXPECT_EQ(argb.color, "-65536");
    EXPECT_FALSE(argb.radius);
    EXPECT_FALSE(argb.course);
    EXPECT_FALSE(detailOf("<color/>").color);
}

TEST(CotReader, VivuDetectionElement)
{
    // Score types are matched in any case, an unknown type is skipped, and a repeated type keeps
    // its last value, so composite ends at 0.7 and not 0.5.
    const Detail d = detailOf(R"(<vivu schema="2"><score type="Thermal" value="36.6"/><score type="REID" value="0.8"/>)"
                              R"(<score type="composite" value="0.5"/><score type="composite" value="0.7"/>)"
                              R"(<score type="other" value="9"/><thresholds autoalert="0.9" review="x"/>)"
                              R"(<source sensor="cam" mode="ir" altitude_agl_m="120"/><mission id="m1" op="sar"/>)"
                              R"(<tier/><media type="image/jpeg" url="https://x/y.jpg" bytes="2048"/></vivu>)");
    ASSERT_TRUE(d.vivu);
    const Vivu &v = *d.vivu;
    EXPECT_EQ(v.schema, 2);
    EXPECT_EQ(v.thermal, 36.6);
    EXPECT_EQ(v.reid, 0.8);
    EXPECT_EQ(v.composite, 0.7);
    ASSERT_TRUE(v.thresholds);
    EXPECT_EQ(v.thresholds->autoalert, 0.9);
    // One unreadable threshold is left empty without losing the other.
    EXPECT_FALSE(v.thresholds->review);
    ASSERT_TRUE(v.source);
    EXPECT_EQ(v.source->sensor, "cam");
    EXPECT_EQ(v.source->altitudeAglM, 120);
    ASSERT_TRUE(v.mission);
    EXPECT_EQ(v.mission->op, "sar");
    EXPECT_FALSE(v.tier); // an empty tier element has no content
    ASSERT_TRUE(v.media);
    EXPECT_EQ(v.media->bytes, 2048);

    // A vivu element must contain child elements to count; bare text is not enough. A tier alone
    // is, as the case below shows.
    EXPECT_FALSE(detailOf("<vivu/>").vivu);
    EXPECT_FALSE(detailOf("<vivu>text</vivu>").vivu);
    const Detail tier = detailOf(R"(<vivu><tier value="gold"/></vivu>)");
    ASSERT_TRUE(tier.vivu);
    EXPECT_EQ(tier.vivu->tier, "gold");
}

TEST(CotReader, DetailFragments)
{
    // A fragment is the content of a detail without an enclosing element, so several siblings at
    // the top level must be accepted.
    const Detail d = readDetailFragment(R"(<contact callsign="Frag"/><remarks>r</remarks>)");
    EXPECT_EQ(d.callsign, "Frag");
    EXPECT_EQ(d.remarks, "r");
    EXPECT_TRUE(readDetailFragment("   ").callsign.empty());
    // Malformed markup gives an empty Detail, not the part read before the error.
    EXPECT_TRUE(readDetailFragment("<contact callsign=\"x\">").callsign.empty());
    // A null element is a valid argument and gives an empty Detail.
    EXPECT_TRUE(readDetail(nullptr).remarks.empty());
}
