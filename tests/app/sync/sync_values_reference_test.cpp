// The Team Sync value rules and envelopes against the script language
// itself: node's String() and Number() over fixed and random JSON values,
// envelopes written here read back by node, and envelopes written by node
// (as a peer in the script language writes them) taken or dropped here.
#include "app/sync/SyncSession.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::app::sync;
using vesk::links::test::runNodeScript;

namespace {

// Both are needed: node to run the script and the script itself in the reference folder.
bool haveNode()
{
    return vesk::test::haveProgram("node") && std::filesystem::exists(vesk::links::test::referenceFolder() / "sync-values.mjs");
}

// Sends one JSON value per line to the script and parses one answer per line. One request can
// bring many answers, as the random test uses. A failed run gives an empty list, so callers must
// check the size before they index it.
std::vector<JSON> ask(const std::vector<JSON> &requests)
{
    std::vector<std::string> lines;
    for (const JSON &r : requests)
        lines.push_back(r.dump());
    const auto answers = runNodeScript("sync-values.mjs", lines);
    std::vector<JSON> out;
    if (!answers)
        return out;
    for (const std::string &line : *answers)
        out.push_back(JSON::parse(line));
    return out;
}

// Compares the text and number rules here with the script's answer for the same value. In the
// script language String(null) is "null", so that one answer is replaced by the empty text.
void expectSameAsScript(const JSON &value, const JSON &answer)
{
    // The one place the rule differs on purpose: a lone null reads as the empty text.
    const std::string expectedText = value.is_null() ? std::string() : answer["text"].get<std::string>();
    EXPECT_EQ(jsValueText(value), expectedText) << value.dump();
    const auto number = jsValueNumber(value);
    // JSON can carry neither NaN nor infinity, so a null here stands for a value that must give no
    // number, which means an empty optional on this side.
    if (answer["number"].is_null()) {
        EXPECT_FALSE(number) << value.dump();
    } else {
        ASSERT_TRUE(number) << value.dump();
        const double expected = answer["number"].get<double>();
        // There is no tolerance, as both sides should arrive at the same double; plus and minus
        // zero count as equal.
        EXPECT_TRUE(*number == expected || (std::signbit(*number) != std::signbit(expected) && *number == 0))
            << value.dump() << " " << *number << " vs " << expected;
    }
}

} // namespace

TEST(SyncValuesReference, StringAndNumberOfFixedValues)
{
    VESK_REQUIRE_TOOL(haveNode(), "node (scripts/packages.txt lists nodejs)");
    // Most values sit on an edge of the script's Number(). "0x1F" is 31 while "-0x10" is no
    // number, blanks give 0, "1_000" and "1,5" give none, [5] reads as 5 and [1,2] as none.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it becomes 9007199254740992.
    // The smallest and largest doubles check how numbers are written as text.
    const std::vector<JSON> values{JSON::parse(R"([1,[2,null],{}])"),
                                   "12.5",
                                   " 42 ",
                                   "",
                                   "  ",
                                   "0x1F",
                                   "0b101",
                                   "0o17",
                                   "-0x10",
                                   "Infinity",
                                   "-Infinity",
                                   "+Infinity",
                                   "infinity",
                                   "1e400",
                                   "1_000",
                                   "1,5",
                                   ".5",
                                   "5.",
                                   "+.5e1",
                                   true,
                                   false,
                                   nullptr,
                                   JSON::array(),
                                   JSON::parse("[5]"),
                                   JSON::parse("[[5]]"),
                                   JSON::parse("[true]"),
                                   JSON::parse("[null]"),
                                   JSON::parse("[1,2]"),
                                   JSON::object(),
                                   0,
                                   -0.0,
                                   1e21,
                                   1e-7,
                                   123.456,
                                   5e-324,
                                   1.7976931348623157e308,
                                   JSON::parse("12345678901234567890"),
                                   JSON::parse("9007199254740993"),
                                   JSON::parse("-9223372036854775808"),
                                   "9007199254740993",
                                   "1e21",
                                   "00012",
                                   "\xc3\xa9",
                                   "12abc"};
    std::vector<JSON> requests;
    for (const JSON &v : values)
        requests.push_back(JSON{{"value", v}});
    const auto answers = ask(requests);
    // Each request asks about one value, so answers and values match by index, and the sizes must
    // agree first.
    ASSERT_EQ(answers.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        expectSameAsScript(values[i], answers[i]);
}

TEST(SyncValuesReference, StringAndNumberOfRandomValues)
{
    VESK_REQUIRE_TOOL(haveNode(), "node (scripts/packages.txt lists nodejs)");
    // Fixed seeds make a failure repeatable: the same seed asks for the same 3000 values. The
    // message names the seed if the count is wrong.
    for (const int seed : {1, 2, 3, 20261219}) {
        const auto answers = ask({JSON{{"fuzz", 3000}, {"seed", seed}}});
        ASSERT_EQ(answers.size(), 3000u) << seed;
        // The values are made by the script, so each answer brings its value along and that one is
        // put through the rules here.
        for (const JSON &a : answers)
            expectSameAsScript(a["value"], a);
    }
}

TEST(SyncValuesReference, HelloAndPositionEnvelopesReadBackByTheScript)
{
    VESK_REQUIRE_TOOL(haveNode(), "node (scripts/packages.txt lists nodejs)");
    // A fixed time, read through the reference in the lambda below, so the "ts" of every position
    // is known in advance.
    long long clock = 1734600000123;
    // The name holds quotes and a letter outside ASCII, so the envelopes need escaping and UTF-8.
    // The code comes out as "AB*CD": letters are raised and the star is kept.
    auto started =
        SyncSession::start("d1a2b3c4d", "Ånn \"the\" Medic", "K9", "#A0B1C2", "ab*cd", "", 0, [&clock] { return clock; });
    // start() returns a variant; if it had refused these values, std::get would throw and fail the
    // test here.
    SyncSession s = std::get<SyncSession>(std::move(started));
    struct Case {
        SyncMessage message;
        JSON expect;
    };
    // The part that hello and position have in common. The name is asked of the session, since
    // start() may change what it was given.
    const JSON who = {{"name", s.name()}, {"role", "K9"}, {"color", "#A0B1C2"}};
    std::vector<Case> cases;
    JSON hi = who;
    hi["peerId"] = "d1a2b3c4d";
    hi["session"] = "AB*CD";
    cases.push_back({s.helloMessage(), JSON{{"t", "hi"}, {"f", "d1a2b3c4d"}, {"s", "AB*CD"}, {"d", hi}}});
    // Latitude, longitude and heading, where a negative heading stands for none. For the third
    // point, {0.1, -0.2, -1}, the key must be missing altogether, not sent as null or -1.
    const double points[][3] = {{12, -7, 90}, {-89.999999, 179.5, 0.25}, {0.1, -0.2, -1}, {51.477928, -0.001545, 359.9}};
    for (const auto &p : points) {
        JSON pos = who;
        pos["lat"] = p[0];
        pos["lng"] = p[1];
        pos["ts"] = clock;
        const bool withHeading = p[2] >= 0;
        if (withHeading)
            pos["heading"] = p[2];
        cases.push_back({s.positionMessage(p[0], p[1], withHeading ? std::optional<double>(p[2]) : std::nullopt),
                         JSON{{"t", "pos"}, {"f", "d1a2b3c4d"}, {"s", "AB*CD"}, {"d", pos}}});
    }
    // A message with null data must leave out the "d" key instead of writing it as null.
    cases.push_back({s.makeMessage("hi", nullptr), JSON{{"t", "hi"}, {"f", "d1a2b3c4d"}, {"s", "AB*CD"}}});
    std::vector<JSON> requests;
    for (const Case &c : cases)
        requests.push_back(JSON{{"envelope", SyncSession::encodeEnvelope(c.message)}, {"expect", c.expect}});
    const auto answers = ask(requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(answers[i]["equal"].get<bool>()) << requests[i].dump();
        EXPECT_TRUE(answers[i]["sorted"].get<bool>()) << requests[i].dump();
        EXPECT_TRUE(answers[i]["compact"].get<bool>()) << requests[i].dump();
    }
}

// The script writes each object as text and one session takes the texts in turn; `event` says
// whether handleMessage() returns something for it. The session is "ABCD" with own id "dself0001".
// An empty or missing session code is accepted, a different one is dropped.
TEST(SyncValuesReference, EnvelopesWrittenByTheScriptAreTakenOrDropped)
{
    VESK_REQUIRE_TOOL(haveNode(), "node (scripts/packages.txt lists nodejs)");
    // The order matters for the checks at the end, because all rows go to the same session. The
    // first position of d00000002 is taken; the two after it are dropped and must leave the stored
    // one alone.
    const struct {
        JSON object;
        bool event;
        const char *why;
    } cases[] = {
        {JSON{{"t", "hi"}, {"f", "d00000001"}, {"s", ""}}, true, "empty session"},
        {JSON{{"t", "hi"}, {"f", "d00000001"}, {"s", "WXYZ"}}, false, "another session"},
        {JSON{{"t", "hi"}, {"f", "dself0001"}, {"s", "ABCD"}}, false, "own id"},
        {JSON{{"t", "hi"}, {"f", 7}, {"s", "ABCD"}}, true, "a number as sender"},
        {JSON{{"t", 5}, {"f", "d00000001"}}, false, "a number as type"},
        {JSON{{"t", "pos"}, {"f", "d00000002"}, {"d", {{"lat", "12.5"}, {"lng", nullptr}}}}, true, "text and null"},
        {JSON{{"t", "pos"}, {"f", "d00000002"}, {"d", {{"lat", JSON::array({45})}, {"lng", JSON::array({true})}}}}, false,
         "array of true"},
        {JSON{{"t", "pos"}, {"f", "d00000002"}, {"d", {{"lat", 90.0001}, {"lng", 0}}}}, false, "latitude out of range"},
        {JSON{{"t", "obj"}, {"f", "d00000002"}, {"s", "ABCD"}, {"d", {{"id", 42}, {"latlng", {{"lat", 1}, {"lng", 2}}}}}}, true,
         "a number as item id"},
        {JSON{{"t", "del"}, {"f", "d00000002"}, {"d", {{"id", 42}}}}, false, "a number as deleted id"},
        {JSON{{"t", "chat"}, {"f", "d00000002"}, {"d", {{"id", "d00000002:5"}, {"content", "hé"}}}}, true, "chat"},
    };
    std::vector<JSON> requests;
    for (const auto &c : cases)
        requests.push_back(JSON{{"write", c.object}});
    const auto answers = ask(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    // The own id and the code match the rows above that test for them.
    auto started = SyncSession::start("dself0001", "Ann", "", "", "ABCD", "", 0, {});
    SyncSession s = std::get<SyncSession>(std::move(started));
    // `why` is printed with a failure, as the row number alone would say little.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.handleMessage(answers[i]["text"].get<std::string>()).has_value(), cases[i].event) << cases[i].why;
    // Must hold before the pointer is used in the next two lines.
    ASSERT_NE(s.members().find("d00000002"), nullptr);
    // The latitude came as the text "12.5" and is read as a number. The longitude was null, which
    // reads as the empty text and so as 0.
    EXPECT_EQ(*s.members().find("d00000002")->lat, 12.5);
    EXPECT_EQ(*s.members().find("d00000002")->lng, 0.0);
    // The sender was the number 7 and is kept under its text form, "7".
    EXPECT_NE(s.members().find("7"), nullptr);
}
