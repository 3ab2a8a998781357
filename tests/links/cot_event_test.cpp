// Classification of received events, remarks scoring, echoes and styling.
#include "links/cot/CotEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::links::cot;

namespace {

// Handed to parse as the receive time. It is 12:35:00Z, four seconds after the time attribute that
// xmlEvent writes, so a receivedAt taken from the sender's own clock would fail the checks.
constexpr int64_t kNow = 1714566900000;

// Pastes its arguments in unescaped, so the detail must be well-formed markup and the uid free of
// quotes. The default point lies away from 0,0 because parse drops a contact placed there, which
// would fail tests that are not about position.
std::string xmlEvent(const std::string &type, const std::string &detail, const std::string &lat = "45.5",
                     const std::string &lon = "-122.25", const std::string &uid = "ANDROID-1")
{
    return "<event version=\"2.0\" uid=\"" + uid + "\" type=\"" + type +
           "\" how=\"h-e\" time=\"2024-05-01T12:34:56Z\" start=\"2024-05-01T12:34:56Z\" "
           "stale=\"2024-05-01T12:44:56Z\"><point lat=\"" +
           lat + "\" lon=\"" + lon + "\" hae=\"3\"/><detail>" + detail + "</detail></event>";
}

} // namespace

TEST(CotEvent, ChatsNeedText)
{
    // Empty remarks give no event at all, although the uid and point are valid.
    EXPECT_FALSE(parse(xmlEvent("b-t-f", "<remarks/>"), kNow));

    auto event = parse(xmlEvent("b-t-f", "<remarks>hi</remarks><contact callsign=\"Bravo\"/>"), kNow);
    ASSERT_TRUE(event && std::holds_alternative<Chat>(*event));
    Chat chat = std::get<Chat>(*event);
    EXPECT_EQ(chat.senderCallsign, "Bravo");
    // The event has no __chat element, so the room falls back to this default and the sender's
    // name comes from the contact element.
    EXPECT_EQ(chat.chatRoom, "All Chat Rooms");
    EXPECT_EQ(chat.text, "hi");
    EXPECT_EQ(chat.receivedAt, kNow);

    // A longer type under b-t-f is still a chat. With neither a contact nor a __chat callsign, the
    // sender becomes "ATAK".
    event = parse(xmlEvent("b-t-f-x", "<remarks>hi</remarks>"), kNow);
    ASSERT_TRUE(event && std::holds_alternative<Chat>(*event));
    EXPECT_EQ(std::get<Chat>(*event).senderCallsign, "ATAK");

    // Any type with a __chat element and remarks is a chat, wherever it is.
    event = parse(xmlEvent("a-f-G", R"(<__chat senderCallsign="Alpha" chatroom="Ops" id="ops"/><remarks>go</remarks>)", "0", "0"),
                  kNow);
    // The point here is 0,0, which would drop a contact. The chat decision must therefore not
    // depend on the position check.
    ASSERT_TRUE(event && std::holds_alternative<Chat>(*event));
    chat = std::get<Chat>(*event);
    EXPECT_EQ(chat.senderCallsign, "Alpha");
    EXPECT_EQ(chat.chatRoom, "Ops");
    EXPECT_EQ(chat.chatId, "ops");
    // Without a chatgrp or link to name the sender, the uid is the event's own.
    EXPECT_EQ(chat.uid, "ANDROID-1");
}

TEST(CotEvent, DeletesNeedATarget)
{
    // A link with another relation, here p-p, names no item to delete, so the event is dropped
    // rather than returned with an empty uid.
    EXPECT_FALSE(parse(xmlEvent("t-x-d-d", "<link uid=\"x\" relation=\"p-p\"/>"), kNow));
    const auto event = parse(xmlEvent("t-x-d-d", "<link uid=\"item-9\" relation=\"none\" type=\"none\"/>"), kNow);
    ASSERT_TRUE(event && std::holds_alternative<Delete>(*event));
    EXPECT_EQ(std::get<Delete>(*event).uid, "item-9");
    EXPECT_EQ(std::get<Delete>(*event).receivedAt, kNow);
}

TEST(CotEvent, ContactsMustBePlacedOnEarth)
{
    struct Case {
        const char *lat;
        const char *lon;
        bool kept;
    };
    // The limits of 90 and 180 degrees are themselves valid. Only a point with both coordinates
    // zero counts as unplaced: a longitude of 0.000001 is enough to keep it, while -0 equals 0 and
    // is dropped. "1e5" is read with its exponent as 100000 and so is out of range.
    const Case cases[] = {
        {"0", "0", false},     {"0", "0.000001", true}, {"-0", "0", false},      {"90", "180", true},
        {"-90", "-180", true}, {"90.5", "10", false},   {"10", "180.01", false}, {"1e5", "1", false},
    };
    for (const Case &c : cases) {
        const auto event = parse(xmlEvent("a-f-G-U-C", "<contact callsign=\"C\"/>", c.lat, c.lon), kNow);
        EXPECT_EQ(event.has_value(), c.kept) << c.lat << "," << c.lon;
        // A dropped contact leaves the optional empty, so it may be dereferenced only when there
        // is an event.
        if (event)
            EXPECT_TRUE(std::holds_alternative<Detection>(*event));
    }
}

TEST(CotEvent, DetectionFields)
{
    const auto event = parse(xmlEvent("a-h-G",
                                      R"(<remarks>Person Conf: 87%</remarks><color argb="-65536"/>)"
                                      R"(<link point="1,2"/><link point="3,4"/><strokeWeight value="2"/>)",
                                      "45.5", "-122.25", "vivu-17"),
                             kNow);
    ASSERT_TRUE(event && std::holds_alternative<Detection>(*event));
    const Detection &d = std::get<Detection>(*event);
    // The uid is rewritten to the viVU spelling, but with no contact element the callsign falls
    // back to the uid exactly as it was sent.
    EXPECT_EQ(d.uid, "viVU-17");
    EXPECT_EQ(d.callsign, "vivu-17");
    EXPECT_EQ(d.score, 0.87);
    EXPECT_EQ(d.scoreOrigin, "remarks");
    EXPECT_FALSE(d.thermal);
    // Colours stay text, so the signed number is kept as the sender wrote it.
    EXPECT_EQ(d.color, "-65536");
    EXPECT_EQ(d.affiliation, "hostile");
    EXPECT_EQ(d.timeText, "2024-05-01T12:34:56Z");
    EXPECT_EQ(d.staleText, "2024-05-01T12:44:56Z");
    EXPECT_EQ(d.how, "h-e");
    // Each link with a point adds one vertex, here 1,2 and 3,4.
    EXPECT_EQ(d.points.size(), 2u);
    EXPECT_EQ(d.strokeWeight, 2);
    EXPECT_EQ(d.receivedAt, kNow);
    EXPECT_TRUE(isDetection(d));
}

TEST(CotEvent, VivuScoresWinOverRemarks)
{
    auto event = parse(xmlEvent("a-u-G", R"(<remarks>Conf: 95%</remarks><vivu><score type="composite" value="0.7"/>)"
                                         R"(<score type="thermal" value="30"/><score type="reid" value="0.6"/></vivu>)"),
                       kNow);
    ASSERT_TRUE(event);
    Detection d = std::get<Detection>(*event);
    // The composite score replaces the 95% of the remarks, and the reid score lands in arcface.
    // The thermal value stays 30 and is not scaled to the range of the others.
    EXPECT_EQ(d.score, 0.7);
    EXPECT_EQ(d.thermal, 30);
    EXPECT_EQ(d.arcface, 0.6);
    EXPECT_EQ(d.scoreOrigin, "vivu");
    EXPECT_TRUE(d.fromVivu);

    // A vivu element without any score leaves the remarks to supply it, 95% giving 0.95, yet its
    // thresholds and tier are still taken over.
    event = parse(xmlEvent("a-u-G", R"(<remarks>Conf: 95%</remarks><vivu><thresholds review="0.5"/>)"
                                    R"(<tier value="gold"/></vivu>)"),
                  kNow);
    ASSERT_TRUE(event);
    d = std::get<Detection>(*event);
    EXPECT_EQ(d.score, 0.95);
    EXPECT_EQ(d.scoreOrigin, "remarks");
    ASSERT_TRUE(d.thresholds);
    EXPECT_EQ(d.thresholds->review, 0.5);
    EXPECT_EQ(d.tier, "gold");
}

TEST(CotEvent, RemarksScoring)
{
    struct Case {
        const char *remarks;
        double score;
        // Empty means that the remarks gave no such reading, which the comparison below keeps
        // apart from a reading of zero.
        std::optional<double> thermal;
        std::optional<double> arcface;
    };
    // A Conf percentage comes first, then the ArcFace value, then a decimal at the very end of the
    // text, and 1 when none is found. So "conf: 5% arcface 0.9" scores 0.05, and "ArcFace: 0.81234
    // thermal 36.6" scores 0.8123, not 36.6. A Conf without its percent sign does not stop the
    // search, which is how "Conf::12%" still counts. The trailing decimal needs digits on both
    // sides of the point and is not capped at 1.
    const Case cases[] = {
        {"Person Conf: 87%", 0.87, std::nullopt, std::nullopt},
        {"ArcFace: 0.81234 thermal 36.6", 0.8123, 36.6, 0.8123},
        {"seen at dusk 0.42", 0.42, std::nullopt, std::nullopt},
        {"seen at dusk 0.42 \n", 0.42, std::nullopt, std::nullopt},
        {"no number at all", 1, std::nullopt, std::nullopt},
        {"conf:\t 5% arcface 0.9", 0.05, std::nullopt, 0.9},
        {"CONF 87 percent, Conf::12%", 0.12, std::nullopt, std::nullopt},
        {"confidence 87%", 1, std::nullopt, std::nullopt}, // "idence" is no separator
        {"ArcFace: . then 0.3", 0.3, std::nullopt, std::nullopt},
        {"Thermal:12.5.7", 5.7, 12.5, std::nullopt}, // the tail "5.7" scores
        {"v1.2.3", 2.3, std::nullopt, std::nullopt},
        {"ends 12.", 1, std::nullopt, std::nullopt},
        {"ends .5", 1, std::nullopt, std::nullopt},
        {"Conf: 0.87 %", 1, std::nullopt, std::nullopt}, // no percentage; the tail is no decimal
    };
    for (const Case &c : cases) {
        const RemarksScores s = parseDetectionRemarks(c.remarks);
        EXPECT_DOUBLE_EQ(s.score, c.score) << c.remarks;
        EXPECT_EQ(s.thermal, c.thermal) << c.remarks;
        EXPECT_EQ(s.arcface, c.arcface) << c.remarks;
    }
    EXPECT_EQ(round4(0.00005), 0.0001);
    // Halves round upwards, not away from zero: -0.00005 is -0.5 of the last place kept and goes
    // to 0, while the positive half above goes to 0.0001.
    EXPECT_EQ(round4(-0.00005), 0);
}

TEST(CotEvent, NamesAndStyles)
{
    // The prefix is matched in any case but is rewritten only when a separator such as "-" or "."
    // follows, so "vivu" alone and "vivux1" stay untouched.
    EXPECT_EQ(normaliseVivuUid("VIVU-17"), "viVU-17");
    EXPECT_EQ(normaliseVivuUid("vivu.3"), "viVU.3");
    EXPECT_EQ(normaliseVivuUid("vivu"), "vivu");
    EXPECT_EQ(normaliseVivuUid("vivux1"), "vivux1");
    EXPECT_EQ(normaliseVivuUid("sordid"), "sordid");

    EXPECT_EQ(affiliationName("a-f-G-U-C"), "friend");
    EXPECT_EQ(affiliationName("a-h"), "hostile");
    EXPECT_EQ(affiliationName("a-n-A"), "neutral");
    EXPECT_EQ(affiliationName("a-u-G"), "unknown");
    // The whole second segment is compared, so "fh" is not read as a friend because of its first
    // letter.
    EXPECT_EQ(affiliationName("a-fh-G"), "unknown");
    // The second segment counts only for types that begin with "a"; other types and a bare "a" are
    // unknown.
    EXPECT_EQ(affiliationName("b-m-p-s-m"), "unknown");
    EXPECT_EQ(affiliationName("a"), "unknown");

    struct Case {
        double score;
        const char *type;
        std::optional<Thresholds> thresholds;
        const char *tier;
        const char *fill;
    };
    // Without thresholds 0.9 is auto and 0.7 is review. A review threshold of 0.8 pushes the same
    // 0.7 down to low, and an auto threshold of 0.4 lifts 0.5 to auto. A NaN threshold is treated
    // as absent, so 0.86 still reaches auto, and a NaN score ends as low. A friend is "track" even
    // at 0.1.
    const Case cases[] = {
        {0.9, "a-h-G", std::nullopt, "auto", "#ef4444"},
        {0.7, "a-h-G", std::nullopt, "review", "#f59e0b"},
        {0.7, "a-h-G", Thresholds{std::nullopt, 0.8}, "low", "#64748b"},
        {0.1, "a-f-G-U-C", std::nullopt, "track", "#3b82f6"},
        {0.86, "a-u", Thresholds{std::nan(""), std::nullopt}, "auto", "#ef4444"},
        {0.5, "a-u", Thresholds{0.4, 0.45}, "auto", "#ef4444"},
        {std::nan(""), "a-u", std::nullopt, "low", "#64748b"},
    };
    for (const Case &c : cases) {
        const DetectionStyle style = affiliationColours(c.score, c.type, c.thresholds);
        EXPECT_EQ(style.tier, c.tier) << c.score << " " << c.type;
        EXPECT_EQ(style.fill, c.fill) << c.score << " " << c.type;
    }
}

TEST(CotEvent, OwnEchoesAreTheEventsOwnUid)
{
    EXPECT_TRUE(isOwnEcho(R"(<event version="2.0" uid="VESK.1234" type="a-f-G"><point/></event>)"));
    // The uid must be found with a line break before it, spaces around the equals sign and single
    // quotes, and in text that is not a complete document.
    EXPECT_TRUE(isOwnEcho("<event\n  uid = 'VESK.1'>"));
    // The uid here is not the program's own; the source of the remarks is what marks the chat as
    // an echo.
    EXPECT_TRUE(isOwnEcho(R"(<event uid="GeoChat.x"><detail><remarks source="ZAD.F.VESK.me"/></detail></event>)"));
    EXPECT_FALSE(isOwnEcho("<even"));
    EXPECT_FALSE(isOwnEcho(R"(uid="VESK.1234")"));
    // A TAK user's delete or edit of one of the program's items names it in a
    // link; it is not the program's own event.
    EXPECT_FALSE(isOwnEcho(R"(<event version="2.0" uid="ANDROID-7.delete" type="t-x-d-d"><point lat="0" lon="0"/>)"
                           R"(<detail><link uid="VESK.item.5" relation="none"/></detail></event>)"));
    EXPECT_FALSE(isOwnEcho(R"(<event version="2.0" uid="edit-1" type="u-d-f"><detail>)"
                           R"(<link uid="VESK.me" relation="p-p"/></detail></event>)"));
    // The element name must end after "event"; a longer name that merely starts with it does not
    // count.
    EXPECT_FALSE(isOwnEcho(R"(<events uid="VESK.1"/>)"));

    // An echo carries the item's uid itself or that uid followed by a dot and a suffix. Hence
    // ".obj.2" belongs to the item, while "VESK.item.55" is another item although it starts with
    // the same characters. An empty item matches nothing, or else every event would be its echo.
    const std::string item = "VESK.item.5";
    EXPECT_TRUE(isEchoOf(R"(<event uid="VESK.item.5" type="u-d-f">)", item));
    EXPECT_TRUE(isEchoOf(R"(<event uid="VESK.item.5.obj.2">)", item));
    EXPECT_TRUE(isEchoOf(R"(<event><remarks source="ZAD.F.VESK.VESK.item.5"/>)", item));
    EXPECT_FALSE(isEchoOf(R"(<event uid="VESK.item.55">)", item));
    EXPECT_FALSE(isEchoOf(R"(<event uid="VESK.item.5">)", ""));
    EXPECT_FALSE(isEchoOf(R"(uid="VESK.item.5")", item));
}

// The first byte decides the framing, so even a space or a byte order mark before the XML gives no
// event. The mesh header is built with an explicit length of 3, because its zero byte would
// otherwise end the string early.
TEST(CotEvent, UnknownFramingIsNoEvent)
{
    EXPECT_FALSE(parse("", kNow));
    EXPECT_FALSE(parse(" <event/>", kNow));
    EXPECT_FALSE(parse("\xEF\xBB\xBF<event/>", kNow));
    EXPECT_FALSE(parse("hello", kNow));
    // Mesh header version 0 carries XML.
    const auto event = parse(std::string("\xBF\x00\xBF", 3) + xmlEvent("a-f-G", "<contact callsign=\"M\"/>"), kNow);
    ASSERT_TRUE(event && std::holds_alternative<Detection>(*event));
    EXPECT_EQ(std::get<Detection>(*event).callsign, "M");
}
