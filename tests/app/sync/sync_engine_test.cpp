// The Team Sync session engine: codes, names and colours, the envelope and
// its acceptance, the session's member list, and what a receiver keeps of
// shared items and chat entries.
#include "app/sync/SyncBoard.h"
#include "app/sync/SyncCodes.h"
#include "app/sync/SyncSession.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

using namespace vesk::app::sync;

namespace {

// Starts a session as "Ann" on transport 0, which needs no address. The clock is read through the
// pointer at each call, so the variable must outlive the session. A refused start makes std::get
// throw, which fails the test that asked for it.
SyncSession session(std::string code = "ABCD", long long *clock = nullptr, std::string peerId = "dself0001")
{
    auto started =
        SyncSession::start(peerId, "Ann", "", "", code, "", 0,
                           clock ? std::function<long long()>([clock] { return *clock; }) : std::function<long long()>());
    return std::get<SyncSession>(std::move(started));
}

// Leaves the session empty unless one is given.
std::string envelope(const std::string &type, const JSON &data, const std::string &from, const std::string &s = "")
{
    return SyncSession::encodeEnvelope(SyncMessage{type, data, from, s});
}

} // namespace

TEST(SyncCodes, MadeFromTheAlphabetSkippingHighBytes)
{
    // Bytes 0, 40 and 239 give A, A and "-"; 240 to 255 add nothing.
    std::deque<std::vector<unsigned char>> rounds;
    // Places 0 to 15 hold each byte from 240 to 255 once, so this round yields three characters,
    // from places 16 to 18. The results fit an index of byte modulo 40, where 239 gives 39; bytes
    // from 240 up would favour the first sixteen characters.
    std::vector<unsigned char> first(20, 240);
    for (int i = 0; i < 16; ++i)
        first[i] = static_cast<unsigned char>(240 + i);
    first[16] = 0;
    first[17] = 40;
    first[18] = 239;
    first[19] = 255;
    rounds.push_back(first);
    std::vector<unsigned char> second(20, 1); // B each, only 7 of them taken
    rounds.push_back(second);
    int calls = 0;
    const std::string code = makeSessionCode([&](unsigned char *bytes, int count) {
        // A full round of 20 is asked for again even though just seven characters are missing.
        EXPECT_EQ(count, 20);
        std::copy(rounds.front().begin(), rounds.front().end(), bytes);
        rounds.pop_front();
        ++calls;
        return true;
    });
    EXPECT_EQ(code, "AA-BBBBBBB");
    EXPECT_EQ(calls, 2);
    // A random source that fails ends in an exception, not in a short or predictable code. The
    // second call below pins the message.
    EXPECT_THROW(makeSessionCode([](unsigned char *, int) { return false; }), std::runtime_error);
    try {
        makeSessionCode([](unsigned char *, int) { return false; });
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "no entropy for a session code");
    }
    // Codes from the real random source: ten characters of the alphabet, without the look-alikes
    // I, O, 0 and 1.
    for (int i = 0; i < 200; ++i) {
        const std::string made = makeSessionCode();
        ASSERT_EQ(made.size(), 10u);
        for (const char c : made)
            ASSERT_NE(kSessionCodeAlphabet.find(c), std::string_view::npos) << made;
        EXPECT_EQ(made.find_first_of("IO01"), std::string::npos);
    }
}

TEST(SyncCodes, TypedCodesAreCleaned)
{
    // Letters are raised to upper case, other characters outside the code set are dropped wherever
    // they stand, and the rest is cut to ten: the twelve letters ending in M stop at K. Typing is
    // more lenient than making, as "io01" is kept. The two bytes of an é are dropped, not turned
    // into a letter.
    const struct {
        const char *typed;
        const char *code;
    } cases[] = {
        {" abcd efgh\n", "ABCDEFGH"},
        {"ABCDEFGHJKLM", "ABCDEFGHJK"},
        {"ab", "AB"},
        {"io01", "IO01"},
        {"a-b+c=d*e", "A-B+C=D*E"},
        {"  .,!?~ ", ""},
        {"\xc3\xa9t\xc3\xa9", "T"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizeSessionCode(c.typed), c.code) << c.typed;
    EXPECT_TRUE(isSessionCodeChar('#'));
    // A lower-case letter is no code character by itself, so the cleaning above has to raise the
    // case before it filters.
    EXPECT_FALSE(isSessionCodeChar('a'));
    // The zero byte is checked because a search with strchr would find the terminator and accept
    // it.
    EXPECT_FALSE(isSessionCodeChar(0));
}

TEST(SyncCodes, NamesAndColours)
{
    EXPECT_EQ(syncNameWords().size(), 24u);
    // Two neighbouring entries pin the order of the list as well as its length.
    EXPECT_EQ(syncNameWords()[16], "Polaris");
    EXPECT_EQ(syncNameWords()[17], "Osprey");
    const std::set<std::string> words(syncNameWords().begin(), syncNameWords().end());
    for (int i = 0; i < 500; ++i) {
        const std::string name = randomSyncName();
        // Splits at the last dash, so a dash inside a word would not upset the check.
        const auto dash = name.rfind('-');
        ASSERT_NE(dash, std::string::npos);
        EXPECT_TRUE(words.contains(name.substr(0, dash))) << name;
        const int number = std::stoi(name.substr(dash + 1));
        // std::stoi stops quietly at the first character that is no digit, so the length is
        // checked too: "42x" would read as 42.
        EXPECT_EQ(name.size() - dash - 1, 2u) << name;
        EXPECT_GE(number, 10);
        EXPECT_LE(number, 99);
    }
    // Three to eight hex digits in either case pass, five included; two and nine fail, as do a
    // missing # and a leading space.
    for (const char *valid : {"#abc", "#AABBCCDD", "#12345", "#0a0B0c"})
        EXPECT_TRUE(isSyncColor(valid)) << valid;
    for (const char *invalid : {"#ab", "#abcdefabc", "red", " #abc", "#abg", "abcd", ""})
        EXPECT_FALSE(isSyncColor(invalid)) << invalid;
    // A missing colour and an unusable one both end in the same default.
    EXPECT_EQ(syncOwnColor(std::nullopt), "#3b82f6");
    EXPECT_EQ(syncOwnColor("#FFF"), "#FFF");
    EXPECT_EQ(syncOwnColor("blue"), "#3b82f6");
}

TEST(SyncCodes, EveryNewMemberUsesAPaletteTurn)
{
    SyncMembers members;
    EXPECT_EQ(members.applyHello("a", {}, {}, {})->color, "#3b82f6");
    // A member that brings its own colour still uses up a turn: "a" has the first, "b" the second,
    // and "c", whose colour is refused, gets the third palette entry.
    EXPECT_EQ(members.applyHello("b", {}, {}, std::string("#ABCDEF"))->color, "#ABCDEF");
    EXPECT_EQ(members.applyHello("c", {}, {}, std::string("nope"))->color, "#f59e0b");
    EXPECT_EQ(members.colorTurn(), 3u);
    // A known member keeps its colour when later messages carry none or a bad one.
    EXPECT_EQ(members.applyHello("b", {}, {}, std::string("bad"))->color, "#ABCDEF");
    EXPECT_EQ(members.colorTurn(), 3u);
    // Five more members bring the turns to eight, so the next one wraps around to the first
    // colour.
    for (const char *peer : {"d", "e", "f", "g", "h"})
        members.applyHello(peer, {}, {}, {});
    EXPECT_EQ(members.applyHello("i", {}, {}, {})->color, "#3b82f6"); // the ninth turn
    members.clear();
    // Clearing also resets the turn; otherwise "j" would get the second colour, not the first.
    EXPECT_EQ(members.applyHello("j", {}, {}, {})->color, "#3b82f6");
}

TEST(SyncSessionStart, NameAddressAndDefaults)
{
    // Names are trimmed and compared without regard to case, so the placeholder "Unknown" counts
    // as no name in any spelling.
    EXPECT_EQ(std::get<SyncStartError>(SyncSession::start("p", " Unknown ", "", "", "", "", 0, {})), SyncStartError::NoName);
    EXPECT_EQ(std::get<SyncStartError>(SyncSession::start("p", "UNKNOWN", "", "", "", "x", 1, {})), SyncStartError::NoName);
    // Name and address are both blank here and the name is reported, so it is checked first.
    EXPECT_EQ(std::get<SyncStartError>(SyncSession::start("p", "  ", "", "", "", "   ", 1, {})), SyncStartError::NoName);
    EXPECT_EQ(std::get<SyncStartError>(SyncSession::start("p", "Ann", "", "", "", "   ", 1, {})), SyncStartError::NoAddress);
    // The same blank address passes on transport 0. The empty role becomes "Member", and the empty
    // code is replaced by a made one of ten characters.
    const auto ok = SyncSession::start("p", " Ann ", "", "", "", "   ", 0, {});
    ASSERT_TRUE(std::holds_alternative<SyncSession>(ok));
    const SyncSession &s = std::get<SyncSession>(ok);
    EXPECT_EQ(s.name(), "Ann");
    EXPECT_EQ(s.role(), "Member");
    EXPECT_EQ(s.color(), "#3b82f6");
    EXPECT_EQ(s.code().size(), 10u);
    // Role and code are trimmed, and the code is cleaned as a typed one.
    const auto typed = SyncSession::start("p", "Ann", " Medic ", "#00ffff", " ab-cd ", "", 2, {});
    EXPECT_EQ(std::get<SyncSession>(typed).code(), "AB-CD");
    EXPECT_EQ(std::get<SyncSession>(typed).role(), "Medic");
    EXPECT_EQ(std::get<SyncSession>(typed).color(), "#00ffff");
}

TEST(SyncSessionStart, Transports)
{
    const struct {
        const char *key;
        int index;
    } keys[] = {{"ws", 1}, {"lan", 1}, {"p2p", 2}, {"mesh", 0}, {"LAN", 0}, {"", 0}, {"P2P", 0}};
    for (const auto &k : keys)
        EXPECT_EQ(syncTransportFromKey(k.key), k.index) << k.key;
    EXPECT_EQ(syncTransport(0).label, "Local network");
    EXPECT_EQ(syncTransport(1).label, "Hub / relay");
    EXPECT_TRUE(syncTransport(1).needsAddress);
    EXPECT_EQ(syncTransport(2).key, "p2p");
    EXPECT_EQ(syncRelayAddress(1, "ws://h:1"), "ws://h:1");
    // Transport 2 ignores the typed address and uses the hosted endpoint.
    EXPECT_EQ(syncRelayAddress(2, "ws://h:1"), std::string(kDefaultHostedTeamEndpoint));
    EXPECT_NE(std::string(kDefaultHostedTeamEndpoint).find("/v1/team"), std::string::npos);
    // rfind with position 0 looks at the very start only, so this tests for a prefix.
    EXPECT_EQ(std::string(kDefaultHostedTeamEndpoint).rfind("wss://", 0), 0u);
}

TEST(SyncEnvelope, WrittenCompactWithSortedKeys)
{
    // A null body leaves "d" out altogether, while an empty session is still written as "s".
    EXPECT_EQ(envelope("hi", nullptr, "d1a2b3c4d"), R"({"f":"d1a2b3c4d","s":"","t":"hi"})");
    JSON body = {{"lat", 12.0}, {"b", 1}, {"text", "é\"\n"}};
    // The number keeps its form, 12.0 and not 12, and é goes out as raw UTF-8 instead of an
    // escape.
    EXPECT_EQ(envelope("pos", body, "p", "S"),
              "{\"d\":{\"b\":1,\"lat\":12.0,\"text\":\"é\\\"\\n\"},\"f\":\"p\",\"s\":\"S\",\"t\":\"pos\"}");
    // Writing is strict about UTF-8.
    EXPECT_THROW(envelope("hi", JSON{{"name", "\xff"}}, "p"), nlohmann::json::exception);
}

TEST(SyncEnvelope, DecodingAndAcceptance)
{
    long long clock = 100000;
    SyncSession s = session("ABCD", &clock);
    // handleMessage gives an event just for messages that decode and pass the rules for sender,
    // session, type and body. For a cot the test is whether a body is there, not what it holds:
    // the number 0 will do.
    const struct {
        const char *text;
        bool event;
        const char *why;
    } cases[] = {
        {R"({"t":"hi","f":"d00000001","s":""})", true, "an empty s is taken"},
        {R"({"t":"hi","f":"d00000002","s":"ABCD"})", true, "the own session"},
        {R"({"t":"hi","f":"d00000003","s":"WXYZ"})", false, "another session"},
        {R"({"t":"hi","f":"dself0001","s":"ABCD"})", false, "an own message come back"},
        {R"({"t":"hi","f":"","s":""})", false, "no sender"},
        {R"({"t":"hi","s":""})", false, "a missing sender"},
        {R"({"t":5,"f":"x","s":""})", false, "a number as type"},
        {R"({"f":"x","s":""})", false, "no type"},
        {R"({"t":"hello","f":"x","s":""})", false, "an unknown type"},
        {R"(["t","hi"])", false, "not an object"},
        {R"({"t":"hi","f":"x"} trailing)", false, "text after the value"},
        {R"({"t":"hi","f":"x"/*c*/})", false, "comments"},
        {"{\"t\":\"hi\",\"f\":\"\xff\"}", false, "invalid UTF-8"},
        {R"({"t":"hi","f":"a","f":"dself0001"})", false, "the last repeated key counts"},
        {R"({"t":"hi","f":"dself0001","f":"b"})", true, "the last repeated key counts"},
        {R"({"t":"pos","f":"q","d":"12"})", false, "a pos body that is no object"},
        {R"({"t":"del","f":"q","d":{"id":42}})", false, "a del id that is no string"},
        {R"({"t":"cot","f":"q"})", false, "a cot without body"},
        {R"({"t":"cot","f":"q","d":0})", true, "a cot with a body"},
    };
    // One session takes all the cases in turn, so each uses a message that does not depend on the
    // ones before.
    for (const auto &c : cases)
        EXPECT_EQ(s.handleMessage(c.text).has_value(), c.event) << c.why;
    // Sender and session are turned into text rather than demanded as strings: 7 becomes "7" and
    // null becomes empty, which then counts as no session given.
    const auto seven = SyncSession::decodeEnvelope(R"({"t":"hi","f":7,"s":null})");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->from, "7");
    EXPECT_EQ(seven->session, "");
    EXPECT_TRUE(seven->data.is_null());
    // Decoding alone does not compare sessions, so the odd value "true" comes through; the
    // comparison belongs to handleMessage. An object as sender becomes its compact JSON text.
    const auto object = SyncSession::decodeEnvelope(R"({"t":"hi","f":{"a":[1,2.5]},"s":true})");
    EXPECT_EQ(object->from, R"({"a":[1,2.5]})");
    EXPECT_EQ(object->session, "true");
}

TEST(SyncEnvelope, DeepNestingIsRefusedBeforeParsing)
{
    SyncSession s = session();
    // The text is well-formed JSON and differs from the accepted one below in depth alone, 30,000
    // arrays against 100, so it is the nesting that gets it refused. No member may be left behind
    // either.
    std::string deep = R"({"t":"pos","f":"q","d":{"lat":)";
    deep += std::string(30000, '[') + "1" + std::string(30000, ']') + R"(,"lng":1}})";
    EXPECT_FALSE(s.handleMessage(deep));
    EXPECT_EQ(s.members().size(), 0u);
    std::string within = R"({"t":"pos","f":"q","d":{"lat":)";
    within += std::string(100, '[') + "1" + std::string(100, ']') + R"(,"lng":1}})";
    EXPECT_TRUE(s.handleMessage(within)); // an array of one number gives that number
}

TEST(SyncEnvelope, Builders)
{
    long long clock = 1000;
    SyncSession s = session("ABCD", &clock, "d1a2b3c4d");
    // A chat id is the peer id and the time in milliseconds joined by a colon. With the clock
    // standing at 1000, the next message gets the same id.
    EXPECT_EQ(s.chatText("hello").data["id"], "d1a2b3c4d:1000");
    const SyncMessage chat = s.chatText("hello");
    EXPECT_EQ(SyncSession::encodeEnvelope(chat),
              R"({"d":{"color":"#3b82f6","content":"hello","from":"d1a2b3c4d","id":"d1a2b3c4d:1000","name":"Ann",)"
              R"("role":"Member","ts":1000,"type":"text","via":"lan"},"f":"d1a2b3c4d","s":"ABCD","t":"chat"})");
    // Whole coordinates are still written as 1.0 and 2.0, while the time stays an integer. Without
    // a heading the key is missing, not null.
    EXPECT_EQ(SyncSession::encodeEnvelope(s.positionMessage(1, 2, std::nullopt)),
              R"({"d":{"color":"#3b82f6","lat":1.0,"lng":2.0,"name":"Ann","role":"Member","ts":1000},)"
              R"("f":"d1a2b3c4d","s":"ABCD","t":"pos"})");
    // JSON has no form for infinity, so such a heading is left out like a missing one.
    EXPECT_TRUE(s.positionMessage(1, 2, std::numeric_limits<double>::infinity()).data.count("heading") == 0);
    EXPECT_EQ(s.positionMessage(1, 2, 90.5).data["heading"], 90.5);
    EXPECT_EQ(SyncSession::encodeEnvelope(s.deleteMessage("x1")), R"({"d":{"id":"x1"},"f":"d1a2b3c4d","s":"ABCD","t":"del"})");
    // The hello repeats the peer id and the session inside its body, beside the envelope's own "f"
    // and "s".
    EXPECT_EQ(SyncSession::encodeEnvelope(s.helloMessage()),
              R"({"d":{"color":"#3b82f6","name":"Ann","peerId":"d1a2b3c4d","role":"Member","session":"ABCD"},)"
              R"("f":"d1a2b3c4d","s":"ABCD","t":"hi"})");
    // An item goes out as given; the cleaning by readPlanItem is for the receiving side.
    EXPECT_EQ(s.itemMessage(JSON{{"id", "m"}}).data, (JSON{{"id", "m"}}));
}

TEST(SyncValues, TextAndNumberRules)
{
    // Follows JavaScript's conversion of arrays: [2,null] gives "2," because null is empty inside
    // a join, and the outer join adds the remaining commas. A bare null gives empty text here,
    // where JavaScript's String() would give "null".
    EXPECT_EQ(jsValueText(JSON::parse(R"([[1],[2,null],{}])")), "1,2,,[object Object]");
    EXPECT_EQ(jsValueText(nullptr), "");
    // Large integers pass through a double, so the last digits are lost and filled with zeros;
    // from 1e21 on the exponent form is used.
    EXPECT_EQ(jsValueText(JSON::parse("12345678901234567890")), "12345678901234567000");
    EXPECT_EQ(jsValueText(JSON::parse("1e21")), "1e+21");
    const JSON pos = JSON::parse(R"({"lat":"12.5","lng":null,"a":[45],"b":[true],"name":"   ","role":" x "})");
    EXPECT_EQ(readSyncNumber(pos, "lat"), 12.5);
    // Null reads as 0 but a missing key reads as no number, so a null coordinate still gives a
    // position.
    EXPECT_EQ(readSyncNumber(pos, "lng"), 0.0);
    // An array is read through its text: [45] is "45" and gives a number, [true] is "true" and
    // does not.
    EXPECT_EQ(readSyncNumber(pos, "a"), 45.0);
    EXPECT_EQ(readSyncNumber(pos, "b"), std::nullopt);
    EXPECT_EQ(readSyncNumber(pos, "missing"), std::nullopt);
    // Blank text counts as missing, but text that is kept is not trimmed. A number is accepted as
    // text.
    EXPECT_EQ(readSyncText(pos, "name"), std::nullopt);
    EXPECT_EQ(readSyncText(pos, "role"), " x ");
    EXPECT_EQ(readSyncText(pos, "lat"), "12.5");
    EXPECT_EQ(readSyncText(JSON::array(), "lat"), std::nullopt);
}

TEST(SyncValues, CutsEndOnCharacterBoundaries)
{
    // Seven bytes: a and b take one each, é the next two, 日 the last three. A limit of 3 falls
    // inside é and steps back to 2; limits of 5 and 6 fall inside 日 and step back to 4.
    const std::string text = "ab\xc3\xa9\xe6\x97\xa5"; // a b é 日
    const struct {
        std::size_t limit;
        const char *kept;
    } cases[] = {{0, ""},
                 {2, "ab"},
                 {3, "ab"},
                 {4, "ab\xc3\xa9"},
                 {5, "ab\xc3\xa9"},
                 {6, "ab\xc3\xa9"},
                 {7, "ab\xc3\xa9\xe6\x97\xa5"},
                 {100, "ab\xc3\xa9\xe6\x97\xa5"}};
    for (const auto &c : cases)
        EXPECT_EQ(cutBytes(text, c.limit), c.kept) << c.limit;
}

TEST(SyncMembersTest, PositionsStaleAndOrder)
{
    long long clock = 100000;
    SyncSession s = session("ABCD", &clock);
    // Sends a position through the whole path of envelope, acceptance and member list, under the
    // session's own code.
    auto pos = [&](const std::string &from, const std::string &body) {
        return s.handleMessage(R"({"t":"pos","f":")" + from + R"(","s":"ABCD","d":)" + body + "}");
    };
    // The limits themselves, 90 and -180, are valid.
    EXPECT_TRUE(pos("a", R"({"lat":90,"lng":-180,"ts":100000})"));
    EXPECT_TRUE(s.newMember());
    EXPECT_FALSE(pos("b", R"({"lat":90.0001,"lng":0})"));
    // newMember() speaks of the last message's sender, and it is true even though the invalid
    // position kept "b" off the list.
    EXPECT_TRUE(s.newMember());
    EXPECT_EQ(s.members().find("b"), nullptr);
    EXPECT_EQ(s.members().colorTurn(), 1u); // an invalid report uses up no colour
    // The fraction of a time stamp is cut off: 1000.9 is kept as 1000. Without a stamp, as in the
    // next report, the local clock is used.
    EXPECT_TRUE(pos("c", R"({"lat":1,"lng":1,"ts":1000.9})"));
    EXPECT_EQ(*s.members().find("c")->lastSeen, 1000);
    EXPECT_TRUE(pos("c", R"({"lat":1,"lng":1})"));
    EXPECT_EQ(*s.members().find("c")->lastSeen, 100000);
    EXPECT_FALSE(s.newMember());
    // A report stamped ahead of the local clock counts as now.
    EXPECT_TRUE(pos("d", R"({"lat":1,"lng":1,"ts":9e30})"));
    EXPECT_EQ(*s.members().find("d")->lastSeen, 100000);
    EXPECT_TRUE(pos("e", R"({"lat":1,"lng":1,"ts":100500})"));
    EXPECT_EQ(*s.members().find("e")->lastSeen, 100000);
    // A late report replaces a newer one.
    EXPECT_TRUE(pos("c", R"({"lat":2,"lng":3,"ts":50000,"heading":10})"));
    EXPECT_EQ(*s.members().find("c")->lastSeen, 50000);
    EXPECT_TRUE(pos("c", R"({"lat":2,"lng":3,"ts":60000})"));
    // A report without a heading leaves the earlier one in place.
    EXPECT_EQ(*s.members().find("c")->heading, 10.0);

    SyncMembers m;
    SyncPositionReport report;
    report.lat = 1;
    report.lng = 1;
    report.ts = 100000;
    m.applyPosition("x", report);
    m.applyHello("y", std::string("Hi only"), {}, {});
    // At 145000 the position is exactly 45,000 ms old and still current; one millisecond more
    // makes it stale.
    EXPECT_TRUE(m.markStale(145000).empty());
    const auto stale = m.markStale(145001);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].peerId, "x");
    // markStale returns just the members that have turned stale in this call, so "x" is not told
    // twice.
    EXPECT_TRUE(m.markStale(200000).empty());
    m.applyHello("x", std::string("Back"), {}, {});
    EXPECT_TRUE(m.find("x")->stale); // a hello leaves it stale
    report.ts = 200000;
    m.applyPosition("x", report);
    EXPECT_FALSE(m.find("x")->stale);
    EXPECT_TRUE(m.markStale(10'000'000).size() == 1u); // "y" has no position and never turns stale
    // "z" joins with the old stamp 200000 and turns stale in the next call, while "w", with just a
    // hello, does not. That makes "x" and "z" the two removed, and "y" and "w" remain in their
    // order of arrival.
    m.applyPosition("z", report);
    m.applyHello("w", {}, {}, {});
    m.markStale(10'000'000);
    const auto removed = m.removeStale();
    ASSERT_EQ(removed.size(), 2u);
    const auto left = m.all();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].peerId, "y");
    EXPECT_EQ(left[1].peerId, "w");
    EXPECT_TRUE(m.erase("y"));
    // The result tells whether there was such a member.
    EXPECT_FALSE(m.erase("y"));
}

TEST(SyncMembersTest, StaleFollowsTheSendersClock)
{
    long long clock = 1'000'000;
    SyncSession s = session("ABCD", &clock);
    // The stamp is 100 seconds behind the local clock, well past the 45 allowed, so the member is
    // stale at the very first sweep.
    const std::string behind = R"({"t":"pos","f":"lag","s":"","d":{"lat":1,"lng":1,"ts":900000}})";
    ASSERT_TRUE(s.handleMessage(behind));
    EXPECT_EQ(s.takeStale().size(), 1u);
    ASSERT_TRUE(s.handleMessage(behind));
    // A new report lifts the mark even with the same old stamp; the next sweep would set it again.
    EXPECT_FALSE(s.members().find("lag")->stale);
}

TEST(SyncMembersTest, HelloDue)
{
    // The arguments are whether the sender is new, the present time and the time of the last
    // hello. 5000 - 3001 is 1999 ms and too soon, 5000 - 3000 is 2000 and enough; without a new
    // member no wait is long enough.
    EXPECT_FALSE(syncHelloDue(true, 5000, 3001));
    EXPECT_TRUE(syncHelloDue(true, 5000, 3000));
    EXPECT_TRUE(syncHelloDue(true, 5000, 0));
    EXPECT_FALSE(syncHelloDue(false, 5000, 0));
    EXPECT_FALSE(syncHelloDue(false, 99999, 1));
}

TEST(SyncMembersTest, AFloodOfNewIdsStopsAtTheCap)
{
    SyncSession s = session();
    // The ids run from p0 upwards, so p0 is certain to be listed and the last 50 are turned away.
    // The newcomer below makes 51.
    for (std::size_t i = 0; i < SyncMembers::kMaxMembers + 50; ++i)
        s.handleMessage(R"({"t":"hi","f":"p)" + std::to_string(i) + R"("})");
    EXPECT_EQ(s.members().size(), SyncMembers::kMaxMembers);
    EXPECT_TRUE(s.handleMessage(R"({"t":"pos","f":"p0","d":{"lat":1,"lng":2}})")); // known ones still update
    EXPECT_FALSE(s.handleMessage(R"({"t":"hi","f":"newcomer"})"));
    // Every newcomer turned away is counted, for the log line; updates of
    // listed members and invalid positions are not, and clearing starts over.
    EXPECT_EQ(s.members().refusedNewcomers(), 51u);
    EXPECT_FALSE(s.handleMessage(R"({"t":"pos","f":"another","d":{"lat":1,"lng":2}})"));
    // Latitude 91 is refused as a position before the cap is looked at, so the count stays at 52.
    EXPECT_FALSE(s.handleMessage(R"({"t":"pos","f":"another","d":{"lat":91,"lng":2}})"));
    EXPECT_EQ(s.members().refusedNewcomers(), 52u);
    s.clearMembers();
    EXPECT_EQ(s.members().refusedNewcomers(), 0u);
    // The same id that was refused above now finds room.
    EXPECT_TRUE(s.handleMessage(R"({"t":"hi","f":"newcomer"})"));
}

TEST(SyncMembersTest, HelloKeepsFieldsItLacks)
{
    SyncSession s = session();
    ASSERT_TRUE(s.handleMessage(R"({"t":"hi","f":"d00000001","s":"","d":{"name":"Bo","role":"Medic"}})"));
    // Neither a hello without a body nor one with a blank name may wipe what an earlier one told.
    ASSERT_TRUE(s.handleMessage(R"({"t":"hi","f":"d00000001","s":""})"));
    ASSERT_TRUE(s.handleMessage(R"({"t":"hi","f":"d00000001","s":"","d":{"name":"   "}})"));
    EXPECT_EQ(s.members().find("d00000001")->name, "Bo");
    EXPECT_EQ(s.members().find("d00000001")->role, "Medic");
    // Repeats are applied again and give their events again.
    const std::string cot = R"({"t":"cot","f":"d00000001","d":{"x":1}})";
    EXPECT_TRUE(s.handleMessage(cot));
    EXPECT_TRUE(s.handleMessage(cot));
}

TEST(SyncItems, ReadPlanItem)
{
    auto item = [](const char *text) { return SyncSession::readPlanItem(JSON::parse(text)); };
    const JSON at = JSON::parse(R"({"lat":1,"lng":2})");
    // Adds a valid position to the fields under test, so that a refusal can come from those fields
    // alone.
    auto with = [&](JSON extra) {
        extra["latlng"] = at;
        return SyncSession::readPlanItem(extra);
    };
    // A number as id becomes text. An id that is empty, missing, longer than 64 characters or
    // holds a space refuses the whole item; it is not cut, since a shortened id could match
    // another item's.
    EXPECT_EQ((*with({{"id", 42}}))["id"], "42");
    EXPECT_FALSE(with({{"id", std::string(65, 'a')}}));
    EXPECT_TRUE(with({{"id", std::string(64, 'a')}}));
    EXPECT_FALSE(with({{"id", ""}}));
    EXPECT_FALSE(with({{"id", "a b"}}));
    EXPECT_FALSE(with(JSON::object()));
    // A type with a space does not cost the item: it falls back to "marker".
    EXPECT_EQ((*with({{"id", "m"}, {"type", "a b"}}))["type"], "marker");
    EXPECT_EQ((*with({{"id", "m"}, {"type", "assignment-area"}}))["type"], "assignment-area");
    // Of the three points one is out of range and one is no object; the third is read by the
    // number rules, "5" as 5 and null as 0. Missing name, color and sar are filled in, a missing
    // desc is not.
    const auto clean = *item(R"({"id":"m","latlngs":[{"lat":91,"lng":0},"x",{"lat":"5","lng":null}],"other":[1]})");
    EXPECT_EQ(clean["latlngs"], JSON::parse(R"([{"lat":5.0,"lng":0.0}])"));
    EXPECT_EQ(clean["other"], JSON::parse("[1]")); // unknown keys pass through
    EXPECT_EQ(clean["name"], "");
    EXPECT_TRUE(clean["color"].is_null());
    EXPECT_TRUE(clean["sar"].is_null());
    EXPECT_FALSE(clean.contains("desc"));
    // With no valid point left, or with half a coordinate, the item is refused.
    EXPECT_FALSE(item(R"({"id":"m","latlngs":[{"lat":91,"lng":0}]})"));
    EXPECT_FALSE(item(R"({"id":"m","latlng":{"lat":1}})"));
    // The text "true" is taken as the boolean.
    EXPECT_EQ((*with({{"id", "m"}, {"visible", "true"}}))["visible"], true);
    EXPECT_EQ((*with({{"id", "m"}, {"visible", false}}))["visible"], false);
    EXPECT_TRUE((*with({{"id", "m"}, {"color", 255}}))["color"].is_null());
    EXPECT_EQ((*with({{"id", "m"}, {"color", "#ABC"}}))["color"], "#ABC");
    const auto sar =
        *with({{"id", "m"}, {"sar", {{"Status", 3}, {"Notes", std::string(600, 'n')}, {"Other", "x"}, {"Team", nullptr}}}});
    // Of sar, known keys with a value are kept: Other is unknown and Team is null, so both go.
    // Status stays a number and Notes is cut from 600 to 500. If nothing is left, as on the next
    // line, sar is null and not an empty object.
    EXPECT_EQ(sar["sar"], (JSON{{"Status", 3}, {"Notes", std::string(500, 'n')}}));
    EXPECT_TRUE((*with({{"id", "m"}, {"sar", {{"Other", "x"}}}}))["sar"].is_null());
    EXPECT_EQ((*with({{"id", "m"}, {"clue", {{"time", true}}}}))["clue"], (JSON{{"time", "true"}}));
    JSON radii = JSON::array();
    for (int i = 0; i < 100; ++i)
        radii.push_back(i);
    const auto r = *with({{"id", "m"}, {"customRadii", radii}});
    // The first 64 radii are kept, so the last one is 63. Entries that are no numbers are skipped,
    // while a value that is no array passes through unchanged.
    EXPECT_EQ(r["customRadii"].size(), 64u);
    EXPECT_EQ(r["customRadii"][63], 63.0);
    EXPECT_EQ((*with({{"id", "m"}, {"customRadii", {"5", "x"}}}))["customRadii"], JSON::parse("[5.0]"));
    EXPECT_EQ((*with({{"id", "m"}, {"customRadii", "5"}}))["customRadii"], "5");
    // A time given as text is read as a number; one that cannot be read becomes null, and the item
    // stays.
    EXPECT_EQ((*with({{"id", "m"}, {"createdAt", "1700000000000"}}))["createdAt"], 1700000000000.0);
    EXPECT_TRUE((*with({{"id", "m"}, {"createdAt", "soon"}}))["createdAt"].is_null());
    EXPECT_TRUE((*with({{"id", "m"}, {"bearing", nullptr}}))["bearing"].is_null());
    // A folder id may stay a number, unlike the item's own id; other values become text, and text
    // with a space becomes null.
    EXPECT_EQ((*with({{"id", "m"}, {"folderId", 12}}))["folderId"], 12);
    EXPECT_EQ((*with({{"id", "m"}, {"folderId", true}}))["folderId"], "true");
    EXPECT_TRUE((*with({{"id", "m"}, {"folderId", "a b"}}))["folderId"].is_null());
    EXPECT_TRUE((*with({{"id", "m"}, {"pinIcon", "a b"}}))["pinIcon"].is_null());
    // Cuts keep whole characters: 199 bytes of "a" then "é" stays at 199.
    const auto name = *with({{"id", "m"}, {"name", std::string(199, 'a') + "\xc3\xa9"}});
    EXPECT_EQ(name["name"].get<std::string>().size(), 199u);
    // Writing throws on broken UTF-8, so a name cut in the middle of é could not be sent on.
    EXPECT_NO_THROW(SyncSession::encodeEnvelope(SyncMessage{"obj", name, "p", ""}));
    EXPECT_EQ((*with({{"id", "m"}, {"desc", std::string(30000, 'd')}}))["desc"].get<std::string>().size(), 20000u);
}

TEST(SyncItems, ManyPointsAreBounded)
{
    JSON points = JSON::array();
    for (int i = 0; i < 100050; ++i)
        points.push_back(i < 100000 ? JSON{{"lat", "x"}, {"lng", 0}} : JSON{{"lat", 1}, {"lng", 1}});
    EXPECT_FALSE(SyncSession::readPlanItem(JSON{{"id", "m"}, {"latlngs", points}})); // only the first 100,000 count
    // Index 99999 is the last place still read. The bound applies to points read, not to points
    // kept.
    points[99999] = JSON{{"lat", 1}, {"lng", 1}};
    const auto kept = SyncSession::readPlanItem(JSON{{"id", "m"}, {"latlngs", points}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["latlngs"].size(), 1u);
}

TEST(SyncItems, ReadChat)
{
    // The second argument, 777, is the time given to an entry without a usable one of its own.
    auto chat = [](JSON body) { return SyncSession::readChat(body, 777); };
    const auto plain = *chat({{"id", "p:1"}, {"content", "hi"}});
    EXPECT_EQ(plain, JSON::parse(R"({"id":"p:1","type":"text","content":"hi","mimeType":"audio/webm","name":"Unknown",)"
                                 R"("role":"","from":"","via":"","color":"#f97316","duration":0.0,"ts":777.0})"));
    // The type is matched by exact case, so "AUDIO" falls back to text, where "!" is fine as
    // content. Real audio must be valid Base64, and "ab!" on the next line is refused.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"type", "AUDIO"}, {"content", "!"}}))["type"], "text");
    EXPECT_FALSE(chat({{"id", "p:1"}, {"type", "audio"}, {"content", "ab!"}}));
    EXPECT_FALSE(chat({{"id", "p 1"}}));
    EXPECT_FALSE(chat(JSON::array()));
    // A null name counts as missing, an empty one is kept as it is.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"name", nullptr}}))["name"], "Unknown");
    EXPECT_EQ((*chat({{"id", "p:1"}, {"name", ""}}))["name"], "");
    // Durations are brought into the range 0 to 86400 instead of being refused, and text is read
    // as a number.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"duration", -3}}))["duration"], 0.0);
    EXPECT_EQ((*chat({{"id", "p:1"}, {"duration", 100000}}))["duration"], 86400.0);
    EXPECT_EQ((*chat({{"id", "p:1"}, {"duration", "12.5"}}))["duration"], 12.5);
    // A stamp of 0 counts as missing and gets the local time; 5 is kept, however old.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"ts", 0}}))["ts"], 777.0);
    EXPECT_EQ((*chat({{"id", "p:1"}, {"ts", 5}}))["ts"], 5.0);
    EXPECT_EQ((*chat({{"id", "p:1"}, {"mimeType", "audio/ogg"}}))["mimeType"], "audio/ogg");
    // A MIME type other than audio is replaced by the default.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"mimeType", "video/ogg"}}))["mimeType"], "audio/webm");
    EXPECT_EQ((*chat({{"id", "p:1"}, {"color", "#123"}}))["color"], "#123");
    // Text that is too long is cut to 4000 bytes, but audio one byte over 8,000,000 is refused
    // whole, as a cut would damage the clip.
    EXPECT_EQ((*chat({{"id", "p:1"}, {"content", std::string(5000, 'x')}}))["content"].get<std::string>().size(), 4000u);
    const std::string clip(8000000, 'A');
    EXPECT_EQ((*chat({{"id", "p:1"}, {"type", "audio"}, {"content", clip}}))["content"].get<std::string>().size(), 8000000u);
    EXPECT_FALSE(chat({{"id", "p:1"}, {"type", "audio"}, {"content", clip + "A"}}));
    // Role and from are overlong too, but the length asserted is that of via, 20 cut to 16.
    EXPECT_EQ((*chat({{"id", "p:1"},
                      {"role", std::string(40, 'r')},
                      {"via", std::string(20, 'v')},
                      {"from", std::string(70, 'f')}}))["via"]
                  .get<std::string>()
                  .size(),
              16u);
}

TEST(SyncItems, OwnItemsAndTheirChanges)
{
    const std::vector<JSON> items{
        JSON{{"id", "b"}, {"v", 1}}, JSON{{"id", "a"}, {"v", 1}}, JSON{{"id", 3}}, JSON{{"id", ""}}, JSON::array(),
        JSON{{"id", "b"}, {"v", 2}}};
    // Entries without a non-empty string as id are left out: the number 3, the empty id and the
    // array. Of the two items "b" the later one wins.
    const auto byId = syncItemsById(items);
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId.at("b")["v"], 2);
    const auto same = diffSyncItems(byId, byId);
    EXPECT_TRUE(same.changed.empty());
    EXPECT_TRUE(same.removed.empty());
    // "a" differs in number type alone, "b" is gone and "c" is new.
    std::map<std::string, JSON> next{{"a", JSON{{"id", "a"}, {"v", 1.0}}}, {"c", JSON{{"id", "c"}}}};
    const auto changes = diffSyncItems(byId, next);
    ASSERT_EQ(changes.changed.size(), 1u); // 1 and 1.0 are equal
    EXPECT_EQ(changes.changed[0]["id"], "c");
    EXPECT_EQ(changes.removed, std::vector<std::string>{"b"});
}

TEST(SyncEvents, WhatEachTypeGives)
{
    SyncSession s = session("ABCD");
    auto ev = s.handleMessage(R"({"t":"obj","f":"q","s":"ABCD","d":{"id":42,"latlng":{"lat":1,"lng":1}}})");
    // An assertion, because the std::get calls that follow read through the optional.
    ASSERT_TRUE(ev);
    ASSERT_TRUE(std::holds_alternative<SyncItemEvent>(*ev));
    EXPECT_EQ(std::get<SyncItemEvent>(*ev).item["id"], "42");
    EXPECT_TRUE(std::get<SyncItemEvent>(*ev).inSession);
    ev = s.handleMessage(R"({"t":"obj","f":"q","s":"","d":{"id":"x","latlng":{"lat":1,"lng":1}}})");
    // An empty session is accepted but does not count as this session, so the receiver can tell
    // the two apart.
    EXPECT_FALSE(std::get<SyncItemEvent>(*ev).inSession);
    ev = s.handleMessage(R"({"t":"del","f":"q","d":{"id":" x "}})");
    // The id of a deletion is handed on untrimmed, although an item with a space in its id is
    // refused.
    EXPECT_EQ(std::get<SyncDeleteEvent>(*ev).id, " x ");
    ev = s.handleMessage(R"({"t":"chat","f":"q","d":{"id":"q:1","content":"yo"}})");
    EXPECT_EQ(std::get<SyncChatEvent>(*ev).chat["content"], "yo");
    ev = s.handleMessage(R"({"t":"cot","f":"q","d":"<event/>"})");
    // The body of a cot is passed on as it came, together with its sender.
    EXPECT_EQ(std::get<SyncCotEvent>(*ev).body, "<event/>");
    EXPECT_EQ(std::get<SyncCotEvent>(*ev).peerId, "q");
    EXPECT_EQ(s.members().size(), 0u); // none of these touch the members
}

TEST(SyncBoard, SharedItemsSentItemsRatesAndDropsWithoutAPane)
{
    SyncBoard board;
    const auto item = [](const std::string &id, int v) { return nlohmann::json{{"id", id}, {"v", v}}; };
    // Items keep their arrival order; one of a known id replaces it; the
    // bound turns new ids away and counts them.
    for (std::size_t i = 0; i < SyncBoard::kMaxItems; ++i)
        ASSERT_TRUE(board.takeItem("i" + std::to_string(i), item("i" + std::to_string(i), 0)));
    // This refusal is the one item that takeDropped() reports further down.
    EXPECT_FALSE(board.takeItem("late", item("late", 0)));
    EXPECT_TRUE(board.takeItem("i5", item("i5", 7))) << "a known id is no new item";
    // The replacement stays at index 5 and does not move to the end.
    EXPECT_EQ(board.items()[5]["v"], 7);
    board.dropItem("i1");
    // An unknown id is ignored, so the size falls by one and not by two.
    board.dropItem("never");
    ASSERT_EQ(board.items().size(), SyncBoard::kMaxItems - 1);
    EXPECT_EQ(board.items()[1]["id"], "i2");
    board.dropItem("i2");
    EXPECT_EQ(board.items()[1]["id"], "i3") << "found by id after a removal before it";
    // Two removals have made room below the bound, so the id refused before is now taken and goes
    // to the end.
    EXPECT_TRUE(board.takeItem("late", item("late", 1)));
    EXPECT_EQ(board.items().back()["id"], "late");

    // What is sent is what changed since the last sending.
    auto changes = board.itemsToSend({{"a", item("a", 1)}, {"b", item("b", 1)}});
    EXPECT_EQ(changes.changed.size(), 2u);
    changes = board.itemsToSend({{"a", item("a", 2)}});
    ASSERT_EQ(changes.changed.size(), 1u);
    EXPECT_EQ(changes.changed[0]["v"], 2);
    EXPECT_EQ(changes.removed, std::vector<std::string>{"b"});
    // With the memory gone, the same "a" that was just sent counts as changed again.
    board.forgetSent();
    EXPECT_EQ(board.itemsToSend({{"a", item("a", 2)}}).changed.size(), 1u);

    // A newcomer's hello is answered at most every two seconds.
    const struct {
        bool newMember;
        int64_t nowMs;
        bool due;
    } hellos[] = {{false, 1000, false}, {true, 1000, true}, {true, 2999, false}, {true, 3000, true}};
    // The order of the rows matters, as each answer given starts a new wait. The refusal at 2999
    // does not; otherwise 3000 would be too soon as well.
    for (const auto &h : hellos)
        EXPECT_EQ(board.helloDue(h.newMember, h.nowMs), h.due) << h.nowMs;

    // The chat rate: a second's lines beyond the bound are dropped and counted.
    int taken = 0;
    // All these lines fall within one second of 50000, so the five beyond the bound are the ones
    // dropped.
    for (int i = 0; i < SyncBoard::kMaxChatLinesPerSecond + 5; ++i)
        taken += board.chatWithinRate(50000 + i);
    EXPECT_EQ(taken, SyncBoard::kMaxChatLinesPerSecond);
    // 51000 is a full second after the first line of the burst, not after its last.
    EXPECT_TRUE(board.chatWithinRate(51000)) << "a new second";

    // Drops are told once: newcomers from the session's count, items, chats.
    EXPECT_TRUE(board.membersRefusedSinceLogged(3));
    SyncBoard::Dropped dropped = board.takeDropped(3);
    EXPECT_EQ(dropped.members, 3u);
    EXPECT_EQ(dropped.items, 1u);
    EXPECT_EQ(dropped.chats, 5u);
    EXPECT_FALSE(board.membersRefusedSinceLogged(3));
    dropped = board.takeDropped(3);
    EXPECT_EQ(dropped.members + dropped.items + dropped.chats, 0u);

    // Refresh marks gather until taken.
    board.markDirty(true, false);
    // The two marks are separate, and a false leaves an earlier true in place.
    board.markDirty(false, true);
    EXPECT_EQ(board.takeDirty(), std::make_pair(true, true));
    EXPECT_EQ(board.takeDirty(), std::make_pair(false, false));

    board.leave();
    EXPECT_TRUE(board.items().empty());
    // This same "a" was the last thing sent, so it would count as unchanged had leave() not
    // emptied that memory too.
    EXPECT_EQ(board.itemsToSend({{"a", item("a", 2)}}).changed.size(), 1u) << "a new session sends everything";
}
