// TAK protocol messages made by @tak-ps/node-cot's to_proto, framed both
// ways, decode to what the XML reader makes of the same events; the field
// walker agrees with `protoc --decode_raw`, also on malformed input. Civil
// times agree with JavaScript's Date.UTC.
#include "links/cot/CotEvent.h"
#include "links/cot/CotReader.h"
#include "links/cot/CotTime.h"
#include "links/cot/TakProtocol.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/links/LinkTestTools.h"
#include "tests/style/ProtobufWriter.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vesk::links::cot;
using namespace vesk::links::test;
using vesk::style::test::ProtobufWriter;

namespace {

using namespace std::string_literals;

// The events are chosen for different parts of the detail: the first has contact, group, platform
// and track, the second is a chat message at latitude 0, and the third is a closed shape of four
// link points with colours. Each is one string without line breaks. The first must stay first,
// because the end of the framing test checks element 0 against literal values.
const std::vector<std::string> kEvents = {
    R"(<event version="2.0" uid="ANDROID-1" type="a-f-G-U-C" how="m-g" time="2024-05-01T12:34:56Z" )"
    R"(start="2024-05-01T12:34:56Z" stale="2024-05-01T12:44:56Z"><point lat="45.1234567" lon="-122.7" hae="30.5" )"
    R"(ce="9.9" le="9999999.0"/><detail><contact callsign="Bravo" endpoint="10.0.0.1:4242:tcp"/>)"
    R"(<__group name="Cyan" role="Team Member"/><takv platform="ATAK-CIV" device="Pixel" os="34" version="5.1"/>)"
    R"(<track course="271.5" speed="1.25"/><remarks>Person Conf: 87%</remarks></detail></event>)",
    R"(<event version="2.0" uid="GeoChat.ANDROID-1.All Chat Rooms.m9" type="b-t-f" how="h-g-i-g-o" )"
    R"(time="2024-05-01T12:35:00Z" start="2024-05-01T12:35:00Z" stale="2024-05-02T12:35:00Z">)"
    R"(<point lat="0" lon="0" hae="0" ce="9999999" le="9999999"/><detail><__chat parent="RootContactGroup" )"
    R"(groupOwner="false" messageId="m9" chatroom="All Chat Rooms" id="All Chat Rooms" senderCallsign="Bravo">)"
    R"(<chatgrp uid0="ANDROID-1" uid1="All Chat Rooms" id="All Chat Rooms"/></__chat>)"
    R"(<remarks source="BAO.F.ATAK.ANDROID-1" to="All Chat Rooms" time="2024-05-01T12:35:00Z">on my way</remarks>)"
    R"(</detail></event>)",
    R"(<event version="2.0" uid="shape-1" type="u-d-f" how="h-e" time="2024-05-01T12:36:00Z" )"
    R"(start="2024-05-01T12:36:00Z" stale="2025-05-01T12:36:00Z"><point lat="40.5" lon="-120.5" hae="0" )"
    R"(ce="9999999" le="9999999"/><detail><link point="40,-120"/><link point="41,-121"/><link point="40,-121"/>)"
    R"(<link point="40,-120"/><strokeColor value="-16776961"/><fillColor value="1090453504"/>)"
    R"(<contact callsign="Area 1"/></detail></event>)",
};

// Two digits make one byte, so "0a00" becomes the bytes 0x0A and 0x00; push_back keeps zero bytes
// in the string. std::stoi throws when a pair does not start with a hex digit, so callers must
// rule out a failure word before decoding.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// protoc --decode_raw of the bytes: its output, or nothing when it refused.
std::optional<std::string> decodeRaw(const std::string &bytes)
{
    // The bytes go through a file and standard input because a message may hold zero bytes, which
    // a shell command line cannot carry. Both tests look for protoc before calling this, since a
    // program that cannot be started also ends with a non-zero status and would pass for a
    // refusal.
    const auto dir = vesk::test::makeTempDir("proto");
    const auto file = dir / "message.bin";
    vesk::test::writeFile(file, bytes);
    std::string out;
    if (vesk::test::runCommand("protoc --decode_raw < " + vesk::test::shellQuote(file.string()) + " 2>/dev/null", &out) != 0)
        return std::nullopt;
    return out;
}

// Gives the latitude as the TAK parser read it, so that its bits can be held against protoc's
// output. Without a message the result is NaN, which keeps the caller from reading an empty
// optional.
double takLatitude(const std::string &payload)
{
    const auto message = parseTakProtocol(payload).message;
    return message ? message->lat : std::nan("");
}

// The doubles are compared exactly, not within a tolerance: protobuf carries all 64 bits of a
// double, so the value must survive the trip unchanged.
void expectSameEvent(const Message &fromProto, const Message &fromXml, const std::string &what)
{
    EXPECT_EQ(fromProto.uid, fromXml.uid) << what;
    EXPECT_EQ(fromProto.type, fromXml.type) << what;
    EXPECT_EQ(fromProto.how, fromXml.how) << what;
    EXPECT_EQ(fromProto.time, fromXml.time) << what;
    EXPECT_EQ(fromProto.stale, fromXml.stale) << what;
    // The protobuf form carries stale as a number, so its text is produced by formatting. It is
    // therefore compared with the formatted XML time and not with the attribute text, which may be
    // spelled differently for the same instant.
    EXPECT_EQ(fromProto.staleText, formatTimeIfPositive(fromXml.stale)) << what;
    EXPECT_EQ(fromProto.lat, fromXml.lat) << what;
    EXPECT_EQ(fromProto.lon, fromXml.lon) << what;
    EXPECT_EQ(fromProto.hae, fromXml.hae) << what;
    EXPECT_EQ(fromProto.callsign, fromXml.callsign) << what;
    // Endpoint, platform and course sit at different levels: the TAK parser sets them on the
    // message itself, while the XML reader leaves them in the detail. Remarks, points, chat and
    // colour below are in the detail on both sides.
    EXPECT_EQ(fromProto.endpoint, fromXml.detail.endpoint) << what;
    EXPECT_EQ(fromProto.platform, fromXml.detail.platform) << what;
    EXPECT_EQ(fromProto.course, fromXml.detail.course) << what;
    EXPECT_EQ(fromProto.detail.remarks, fromXml.detail.remarks) << what;
    EXPECT_EQ(fromProto.detail.points, fromXml.detail.points) << what;
    EXPECT_EQ(fromProto.detail.isChat, fromXml.detail.isChat) << what;
    EXPECT_EQ(fromProto.detail.chatRoom, fromXml.detail.chatRoom) << what;
    EXPECT_EQ(fromProto.detail.fillColor, fromXml.detail.fillColor) << what;
}

} // namespace

TEST(TakProtocolReference, NodeCotMessagesInBothFramings)
{
    if (!haveReferencePackages())
        VESK_MISSING_TOOL() << "node and @tak-ps/node-cot are needed (scripts/setup installs them)";
    const auto hex = runNodeScript("to-proto.mjs", kEvents);
    ASSERT_TRUE(hex);
    // Results are matched to events by index from here on, so a missing or extra output line has
    // to stop the test.
    ASSERT_EQ(hex->size(), kEvents.size());
    // protoc is optional in this test: without it only the raw comparison at the end of the loop
    // is left out.
    const bool haveProtoc = vesk::test::haveProgram("protoc");
    for (size_t i = 0; i < kEvents.size(); ++i) {
        // Has to come before fromHex: "er" would still be read as 0x0E, because std::stoi stops at
        // the r, and then "ro" would throw.
        ASSERT_NE((*hex)[i], "error") << kEvents[i];
        const std::string payload = fromHex((*hex)[i]);
        const auto xml = parseXml(kEvents[i]);
        ASSERT_TRUE(xml);
        // The first framing has a header with version 1 and a payload that runs to the end of the
        // data. The second gives the payload's length as a varint, and the extra "next" shows that
        // the reader stops at that length instead of taking all that follows.
        const std::string framings[] = {"\xBF\x01\xBF"s + payload,
                                        "\xBF"s + ProtobufWriter::encodeVarint(payload.size()) + payload + "next"};
        for (const std::string &framed : framings) {
            const Framing framing = sniffFraming(framed);
            ASSERT_EQ(framing.kind, FrameKind::Protobuf);
            EXPECT_EQ(std::string(framing.payload), payload);
            const TakProtocolMessage tak = parseTakProtocol(framing.payload);
            ASSERT_FALSE(tak.error);
            ASSERT_TRUE(tak.message);
            expectSameEvent(*tak.message, *xml, kEvents[i]);
            // Classified the same as the XML.
            const auto a = parse(framed, 1);
            // Both forms go through the same entry point, and index() tells which alternative of
            // the variant came out, so a chat must be a chat in either form.
            const auto b = parse(kEvents[i], 1);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->index(), b->index());
        }
        if (haveProtoc) {
            const auto decoded = decodeRaw(payload);
            ASSERT_TRUE(decoded);
            // protoc shows strings that happen to parse as messages as
            // messages, so the varint time and the fixed64 latitude are
            // compared.
            char time[64];
            // Field 6 of the event is its time in milliseconds since 1970. For the first event,
            // 12:34:56Z on 2024-05-01, the text looked for is "6: 1714566896000".
            std::snprintf(time, sizeof time, "6: %lld", static_cast<long long>(xml->time));
            EXPECT_NE(decoded->find(time), std::string::npos) << *decoded;
            char lat[64];
            // protoc prints a fixed64 as 16 hex digits without knowing that it is a double, so the
            // latitude is turned into its bit pattern: 40.5 becomes 0x4044400000000000.
            std::snprintf(lat, sizeof lat, "10: 0x%016llx",
                          static_cast<unsigned long long>(std::bit_cast<uint64_t>(takLatitude(payload))));
            if (xml->lat != 0) // a zero double is not written at all
                EXPECT_NE(decoded->find(lat), std::string::npos) << *decoded;
        }
    }
    // The first event's TAK protocol contact carries the endpoint.
    const auto first = parseTakProtocol(fromHex((*hex)[0]));
    // The comparisons above would also pass if both readers left a field empty; these literals
    // show that the values really arrive.
    ASSERT_TRUE(first.message);
    EXPECT_EQ(first.message->endpoint, "10.0.0.1:4242:tcp");
    EXPECT_EQ(first.message->platform, "ATAK-CIV");
    EXPECT_EQ(first.message->course, 271.5);
}

TEST(TakProtocolReference, WalkerAgreesWithProtocOnMalformedMessages)
{
    if (!vesk::test::haveProgram("protoc"))
        VESK_MISSING_TOOL() << "protoc (protobuf-compiler) is needed";
    ProtobufWriter ok;
    // One field of each wire type that the walker accepts: varint, length-delimited, 64-bit and
    // 32-bit.
    ok.varint(1, 150).bytes(2, "text").fixed64(3, 2.5).fixed32(4, 1.5f);
    struct Case {
        std::string bytes;
        bool wellFormed;
    };
    // The first byte of each handwritten case is a key, field number times 8 plus wire type: 0x08
    // is field 1 as a varint, 0x0A field 1 with a length, 0x0B and 0x0C the start and end of group
    // 1, and 0x19 field 3 as 64 bits. In the length case 5 bytes are announced and 2 follow.
    const Case cases[] = {
        {ok.data(), true},
        {"\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, true},      // 10-byte varint
        {"\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, false}, // 11 bytes
        {"\x0B\x08\x01"s, false},                                     // group never closed
        {"\x0C"s, false},                                             // end of a group never opened
        {"\x0A\x05\x61\x62"s, false},                                 // length past the end
        {"\x19\x00\x00\x00"s, false},                                 // 64-bit field cut short
        {"\x08"s, false},
    };
    for (const Case &c : cases) {
        const bool mine = readProtoFields(c.bytes).has_value();
        const bool protoc = decodeRaw(c.bytes).has_value();
        // Each side is held against the expected verdict instead of against the other, so a
        // failure shows which of the two is off.
        EXPECT_EQ(mine, c.wellFormed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(protoc, c.wellFormed) << testing::PrintToString(c.bytes);
    }
}

TEST(CotTimeReference, AgreesWithDateUtc)
{
    if (!vesk::test::haveProgram("node"))
        VESK_MISSING_TOOL() << "node is needed";
    // The seed is fixed and the standard defines the sequence of mt19937, so each run tests the
    // same 400 times. Adding or reordering draws below changes all later cases.
    std::mt19937 random(11);
    std::vector<std::string> texts;
    std::vector<std::string> lines;
    auto two = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v);
        return std::string(b);
    };
    for (int i = 0; i < 400; ++i) {
        // Every tenth year lies from -270000 to -1, the others from 100 to 9999. Years 0 to 99 are
        // left out because Date.UTC takes them as 1900 to 1999, and JavaScript dates end in the
        // year -271821. The cast comes before the minus sign because negating the unsigned draw
        // would wrap.
        const int year = i % 10 == 0 ? -static_cast<int>(random() % 270000) - 1 : 100 + static_cast<int>(random() % 9900);
        const int month = 1 + random() % 12;
        const int day = 1 + random() % 31; // past the month's end runs on, as in Date.UTC
        const int hour = random() % 24;
        const int minute = random() % 60;
        const int second = random() % 60;
        const int millis = random() % 1000;
        // Minutes from -840 to 840, which is -14:00 to +14:00. The draw is cast first so that the
        // subtraction is signed.
        const int offset = (static_cast<int>(random() % 1681) - 840);
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, "%03d", millis);
        std::string text;
        if (year < 0) {
            char y[16];
            // Years before 0 use the expanded form with a sign and six digits: -5 is written as
            // -000005.
            std::snprintf(y, sizeof y, "-%06d", -year);
            text = y;
        } else {
            char y[8];
            std::snprintf(y, sizeof y, "%04d", year);
            text = y;
        }
        // The extra "999" makes six fraction digits, while the script is given only the first
        // three. The parser must therefore cut and not round: .123999 counts as 123 ms.
        text +=
            "-" + two(month) + "-" + two(day) + "T" + two(hour) + ":" + two(minute) + ":" + two(second) + "." + fraction + "999";
        // The sign is split off first, because / and % on a negative offset would give two
        // negative parts. An offset of -90 becomes "-01:30", and 0 becomes "+00:00".
        const int a = offset < 0 ? -offset : offset;
        text += (offset < 0 ? "-" : "+") + two(a / 60) + ":" + two(a % 60);
        texts.push_back(text);
        // The script gets the same values as plain numbers, the offset as signed minutes, so no
        // ISO text is parsed on the JavaScript side.
        lines.push_back(std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " " +
                        std::to_string(hour) + " " + std::to_string(minute) + " " + std::to_string(second) + " " +
                        std::to_string(millis) + " " + std::to_string((offset < 0 ? -1 : 1) * (a / 60 * 60 + a % 60)));
    }
    // One node process handles all lines, and its answers are matched to the texts by position,
    // hence the size check.
    const auto output =
        vesk::geo::test::runWithInput("node " + vesk::test::shellQuote((referenceFolder() / "date-utc.mjs").string()), lines);
    ASSERT_TRUE(output);
    ASSERT_EQ(output->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto ms = parseTime(texts[i]);
        ASSERT_TRUE(ms) << texts[i];
        // Compared as decimal text, so the count must match to the millisecond, including the
        // negative counts before 1970.
        EXPECT_EQ(std::to_string(*ms), (*output)[i]) << texts[i];
    }
}
