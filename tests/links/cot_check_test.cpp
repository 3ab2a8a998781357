// The checks a received event passes before the team takes it in: places
// that are none, text that is no UTF-8 and reports whose times say they are
// not live, read from the XML a peer sends; and the cut of peer text for
// display.
#include "links/cot/CotCheck.h"
#include "links/cot/CotEvent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vesk::links::cot;

namespace {

// 2026-03-01T12:00:00Z.
constexpr int64_t kNow = 1772366400000;

// The texts go in unescaped, so a test can place broken bytes or extra elements anywhere. The
// detail comes after the contact.
std::string event(const std::string &attributes, const std::string &point, const std::string &detail = {},
                  const std::string &callsign = "Alpha")
{
    return "<event version=\"2.0\" uid=\"ANDROID-1\" type=\"a-f-G-U-C\" how=\"m-g\" " + attributes + ">" + point +
           "<detail><contact callsign=\"" + callsign + "\"/>" + detail + "</detail></event>";
}

// The report is dated exactly kNow and goes stale five minutes later, so these times pass the live
// check.
const std::string kTimes = "time=\"2026-03-01T12:00:00Z\" start=\"2026-03-01T12:00:00Z\" stale=\"2026-03-01T12:05:00Z\"";
const std::string kPoint = "<point lat=\"46.5\" lon=\"7.5\" hae=\"0\" ce=\"9\" le=\"9\"/>";

// Takes text and not numbers, so that "NaN" or "1e400" reaches the reader as written.
std::string point(const std::string &lat, const std::string &lon)
{
    return "<point lat=\"" + lat + "\" lon=\"" + lon + "\" hae=\"0\" ce=\"9\" le=\"9\"/>";
}

} // namespace

// A bad event may be stopped at either of two stages, parse or checkEvent, and the loop accepts
// both for places. Bad text has to get through parse and be refused by checkEvent.
TEST(CotCheck, RefusesPlacesThatAreNoneAndTextThatIsNoUtf8)
{
    // The callsign with the invalid byte is written as two literals because a hex escape takes
    // every hex digit that follows: in one literal, "\xffa" would be a single escape.
    const struct {
        const char *what;
        std::string xml;
        Refusal expected;
    } cases[] = {
        {"a sound report", event(kTimes, kPoint), Refusal::None},
        {"NaN latitude", event(kTimes, point("NaN", "7.5")), Refusal::Position},
        {"NaN longitude", event(kTimes, point("46.5", "nan")), Refusal::Position},
        {"+inf latitude", event(kTimes, point("Infinity", "7.5")), Refusal::Position},
        {"-inf longitude", event(kTimes, point("46.5", "-Infinity")), Refusal::Position},
        {"a latitude past the pole", event(kTimes, point("91", "7.5")), Refusal::Position},
        {"a longitude past the antimeridian", event(kTimes, point("46.5", "-180.5")), Refusal::Position},
        {"the pole itself", event(kTimes, point("90", "180")), Refusal::None},
        {"1e400 overflows", event(kTimes, point("1e400", "7.5")), Refusal::Position},
        {"a shape with a vertex past the pole", event(kTimes, kPoint, "<link point=\"95.0,7.0\"/><link point=\"46,7\"/>"),
         Refusal::Position},
        {"an invalid byte in the callsign",
         event(kTimes, kPoint, {},
               "Al\xff"
               "a"),
         Refusal::Text},
        {"no latitude", event(kTimes, "<point lon=\"7.5\" hae=\"0\"/>"), Refusal::Position},
        {"an overlong slash in the remarks", event(kTimes, kPoint, "<remarks>a\xc0\xaf</remarks>"), Refusal::Text},
        {"a surrogate in the remarks", event(kTimes, kPoint, "<remarks>\xed\xa0\x80</remarks>"), Refusal::Text},
        {"a cut sequence in the uid",
         std::string("<event version=\"2.0\" uid=\"AB\xe2\x82\" type=\"a-f-G\" ") + kTimes + ">" + kPoint + "</event>",
         Refusal::Text},
        {"real UTF-8 everywhere", event(kTimes, kPoint, "<remarks>Zürich \xe2\x9c\x93 \xf0\x9f\x9a\x91</remarks>"),
         Refusal::None},
    };
    for (const auto &c : cases) {
        // Starts as true so that the check for false further down shows that parse has cleared it
        // for an event it accepts.
        bool offEarth = true;
        const std::optional<Event> parsed = parse(c.xml, kNow, offEarth);
        // A number off the earth is no event at all; the reader says so
        // for the owner's count.
        if (!parsed) {
            EXPECT_TRUE(offEarth) << c.what;
            // Only rows that expect Position may end here. A text row that parse drops fails the
            // test.
            EXPECT_EQ(c.expected, Refusal::Position) << c.what;
            continue;
        }
        EXPECT_FALSE(offEarth) << c.what;
        EXPECT_EQ(checkEvent(*parsed), c.expected) << c.what;
    }
    // Here parse gives no event for a different reason, and the flag must tell the two apart. It
    // starts as true again, so false has to come from parse.
    bool offEarth = true;
    EXPECT_FALSE(parse(event(kTimes, point("0", "0")), kNow, offEarth));
    EXPECT_FALSE(offEarth) << "0, 0 is unplaced, not off the earth";

    Chat chat;
    chat.text = "ok";
    // 0x80 can only continue a UTF-8 sequence, never begin one. The chat text itself is fine, so
    // the refusal comes from the sender's callsign.
    chat.senderCallsign = "B\x80";
    EXPECT_EQ(checkEvent(Event{chat}), Refusal::Text);
    chat.senderCallsign = "Bravo";
    EXPECT_EQ(checkEvent(Event{chat}), Refusal::None);
}

// Every row is received at kNow, 12:00. A stale time equal to the receipt is already too late, a
// clock may run 30 minutes ahead but not two hours, and a report 23 hours old still counts while
// its stale time lies ahead.
TEST(CotCheck, AReportIsLiveOnlyWhenItsTimesReadAndFitTheReceipt)
{
    const struct {
        const char *what;
        std::string attributes;
        Refusal expected;
    } cases[] = {
        {"now, stale in 5 min", kTimes, Refusal::None},
        {"no times at all (stale defaults later)", "", Refusal::None},
        {"dated 1970", "time=\"1970-01-01T00:00:00Z\" start=\"1970-01-01T00:00:00Z\" stale=\"1970-01-01T00:02:00Z\"",
         Refusal::NotLive},
        {"dated 1970 without a stale time", "time=\"1970-01-02T00:00:00Z\"", Refusal::NotLive},
        {"dated 9999", "time=\"9999-01-01T00:00:00Z\" start=\"9999-01-01T00:00:00Z\" stale=\"9999-01-01T00:05:00Z\"",
         Refusal::NotLive},
        {"an unreadable time", "time=\"yesterday\" start=\"2026-03-01T12:00:00Z\" stale=\"2026-03-01T12:05:00Z\"",
         Refusal::NotLive},
        {"an unreadable start", "time=\"2026-03-01T12:00:00Z\" start=\"12:00\" stale=\"2026-03-01T12:05:00Z\"", Refusal::NotLive},
        {"an unreadable stale", "time=\"2026-03-01T12:00:00Z\" stale=\"soon\"", Refusal::NotLive},
        {"stale before its own time",
         "time=\"2026-03-01T12:30:00Z\" start=\"2026-03-01T12:30:00Z\" stale=\"2026-03-01T12:10:00Z\"", Refusal::NotLive},
        {"stale already", "time=\"2026-03-01T11:50:00Z\" stale=\"2026-03-01T11:59:59Z\"", Refusal::NotLive},
        {"stale at the receipt", "time=\"2026-03-01T11:50:00Z\" stale=\"2026-03-01T12:00:00Z\"", Refusal::NotLive},
        {"a clock 30 min ahead", "time=\"2026-03-01T12:30:00Z\" stale=\"2026-03-01T12:35:00Z\"", Refusal::None},
        {"a clock 2 h ahead", "time=\"2026-03-01T14:00:00Z\" stale=\"2026-03-01T14:05:00Z\"", Refusal::NotLive},
        {"heard 23 h late, stale tomorrow", "time=\"2026-02-28T13:00:00Z\" stale=\"2026-03-02T00:00:00Z\"", Refusal::None},
    };
    for (const auto &c : cases) {
        const std::optional<Event> parsed = parse(event(c.attributes, kPoint), kNow);
        // Unreadable times must not keep parse from giving a Detection. The ASSERT also guards the
        // dereference and std::get below.
        ASSERT_TRUE(parsed && std::holds_alternative<Detection>(*parsed)) << c.what;
        // checkEvent passes each of these rows, so their times are judged by checkLive alone.
        EXPECT_EQ(checkEvent(*parsed), Refusal::None) << c.what;
        EXPECT_EQ(checkLive(std::get<Detection>(*parsed)), c.expected) << c.what;
    }
}

TEST(CotCheck, ShownTextIsCutAtACharacterBoundary)
{
    // Without a limit of its own the call cuts at kMaxShownNameBytes, and one-byte characters fill
    // that exactly.
    EXPECT_EQ(shownText(std::string(10000, 'A')).size(), kMaxShownNameBytes);
    // 63 ASCII bytes, then a two-byte character: the character is not split.
    const std::string text = std::string(63, 'a') + "\xc3\xa9" + "b";
    // The "b" behind the dropped character is not moved up into the free space: the result is
    // always a beginning of the text.
    EXPECT_EQ(shownText(text), std::string(63, 'a'));
    EXPECT_EQ(shownText("Alpha"), "Alpha");
    // Two characters of three bytes each against a limit of 4: the fourth byte would begin the
    // second character, so the cut goes back to 3.
    EXPECT_EQ(shownText("\xe2\x9c\x93\xe2\x9c\x93", 4), "\xe2\x9c\x93");
    EXPECT_TRUE(isValidUtf8(""));
    // These bytes are U+10FFFF, the last code point. The sequence checked next would be U+110000.
    EXPECT_TRUE(isValidUtf8("\xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80")) << "past U+10FFFF";
    // Three bytes that spell U+002F, the slash, which has to be written as one byte.
    EXPECT_FALSE(isValidUtf8("\xe0\x80\xaf")) << "overlong";
}
