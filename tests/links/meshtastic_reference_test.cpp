// The radio codec against the published Meshtastic definitions, read and
// written by @bufbuild/protobuf (tests/reference/meshtastic), and against
// `protoc --decode_raw` as a second wire reader.
#include "links/meshtastic/FromRadio.h"
#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace vesk::links::meshtastic;
using vesk::base::forEachField;
using vesk::base::ProtoField;

namespace {

std::filesystem::path folder() { return vesk::test::sourceDir() / "tests" / "reference" / "meshtastic"; }

// Tests that call ask check this first. It needs node itself and both packages unpacked under the
// reference folder.
bool haveOracle()
{
    return vesk::test::haveProgram("node") &&
           std::filesystem::exists(folder() / "node_modules" / "@meshtastic" / "protobufs" / "package.json") &&
           std::filesystem::exists(folder() / "node_modules" / "@bufbuild" / "protobuf" / "package.json");
}

// Each input line is a command, and the answers come back as lines in the same order. A failed run
// gives an empty list, so callers must check the size before they index into it.
std::vector<std::string> ask(const std::vector<std::string> &lines)
{
    const auto out = vesk::geo::test::runWithInput("node " + vesk::test::shellQuote((folder() / "codec.mjs").string()), lines);
    return out ? *out : std::vector<std::string>{};
}

// Lower case without spaces, unlike the helper of the same name in the codec test, because this is
// the form exchanged with the script and compared with its answers.
std::string hexOf(const Bytes &bytes)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

// The string must be plain digit pairs; spaces are not skipped here.
Bytes fromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A line that is not valid JSON gives an empty object and no error, so it shows up as a failed
// comparison later.
QJsonObject json(const std::string &line) { return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object(); }

// Strips the 4-byte frame header.
Bytes unframed(const Bytes &frame) { return Bytes(frame.begin() + 4, frame.end()); }

// The bytes go through a file because they are binary and protoc reads them from standard input. A
// non-zero exit becomes nullopt, which callers take as protoc refusing the message.
std::optional<std::string> decodeRaw(const Bytes &bytes)
{
    const auto dir = vesk::test::makeTempDir("raw");
    const auto file = dir / "m.bin";
    vesk::test::writeFile(file, std::string(bytes.begin(), bytes.end()));
    std::string out;
    if (vesk::test::runCommand("protoc --decode_raw < " + vesk::test::shellQuote(file.string()) + " 2>/dev/null", &out) != 0)
        return std::nullopt;
    return out;
}

} // namespace

TEST(MeshtasticReference, CommittedVectorsAreWhatTheDefinitionsMakeToday)
{
    if (!haveOracle())
        VESK_MISSING_TOOL() << "node and tests/reference/meshtastic packages are not installed (scripts/setup installs them)";
    const auto lines = ask({"vectors"});
    ASSERT_FALSE(lines.empty());
    std::map<std::string, std::string> vectors;
    for (const std::string &line : lines) {
        // A line is a name, one space and the hex bytes. Lines without a space are passed over.
        const auto space = line.find(' ');
        if (space != std::string::npos)
            vectors[line.substr(0, space)] = line.substr(space + 1);
    }
    // The same bytes are decoded field by field in meshtastic_codec_test.
    EXPECT_EQ(vectors["my_info"], "1a0808effdb6f50d4007");
    EXPECT_EQ(vectors["config_complete"], "38feffffff0f");
    EXPECT_EQ(vectors["tak_pli"], "12460d42000000223f0848123b12130a05427261766f120a414e44524f49442d37371a040802100822020851"
                                  "2a1a0d074be51a15c0fbfbb618fbffffffffffffffff012003288f02");
    EXPECT_EQ(vectors["encrypted"], "12090d030000002a020102");
    // Every vector decodes to the kind its name says.
    const std::map<std::string, size_t> kinds = {{"my_info", 0}, {"node_info", 1}, {"config_complete", 2},
                                                 {"tak_pli", 3}, {"tak_chat", 4},  {"position", 5},
                                                 {"user", 6},    {"text", 7},      {"encrypted", 9}};
    for (const auto &[name, kind] : kinds) {
        ASSERT_TRUE(vectors.count(name)) << name;
        const auto event = decodeFromRadio(fromHex(vectors[name]));
        ASSERT_TRUE(event) << name;
        EXPECT_EQ(event->index(), kind) << name;
    }
    EXPECT_FALSE(decodeFromRadio(fromHex(vectors["channel_only"])));
}

TEST(MeshtasticReference, EncodersWriteWhatToBinaryWritesAndFromBinaryReadsThemBack)
{
    if (!haveOracle())
        VESK_MISSING_TOOL() << "node and tests/reference/meshtastic packages are not installed (scripts/setup installs them)";
    struct PliCase {
        OutgoingTakPli pli;
        std::string json; // the same TAKPacket for the reference writer
    };
    // Unlike the helper in the codec test, this keeps the default role and team, which is why the
    // first case expects TeamMember and Cyan.
    auto pli = [](auto f) {
        OutgoingTakPli p;
        f(p);
        return p;
    };
    // The JSON shows the values after conversion. Latitude 45.1234567 becomes 451234567, altitude
    // -5.4 becomes -5, speed 2.5 becomes 3 and course -90 becomes 270. In the last case battery 0
    // leaves an empty status, and course 359.6 rounds to a full circle and disappears.
    const std::vector<PliCase> plis = {
        {pli([](auto &) {}), R"({"contact":{},"group":{"role":"TeamMember","team":"Cyan"},"pli":{}})"},
        {pli([](auto &p) {
             p.callsign = "Bravo";
             p.uid = "ANDROID-1";
             p.role = 5;
             p.team = 13;
             p.battery = 77;
             p.latitude = 45.1234567;
             p.longitude = -122.5;
             p.altitude = -5.4;
             p.speed = 2.5;
             p.course = -90;
         }),
         R"({"contact":{"callsign":"Bravo","deviceCallsign":"ANDROID-1"},"group":{"role":"Medic","team":"Dark_Green"},)"
         R"("status":{"battery":77},"pli":{"latitudeI":451234567,"longitudeI":-1225000000,"altitude":-5,"speed":3,"course":270}})"},
        {pli([](auto &p) {
             p.role = 0;
             p.team = 0;
             p.battery = 0;
             p.latitude = -89.9999999;
             p.course = 359.6;
         }),
         R"({"contact":{},"status":{},"pli":{"latitudeI":-899999999}})"},
    };
    std::vector<std::string> lines;
    // Each case asks two things: what the reference writes for the JSON, and what it reads from
    // the bytes made here. The answers below are consumed in the same pairs.
    for (const PliCase &c : plis) {
        lines.push_back("takpacket " + c.json);
        lines.push_back("read-takpacket " + hexOf(encodeTakPli(c.pli)));
    }
    const Bytes chat = encodeTakChat({"Bravo", "ANDROID-1", "m-7", "on my way \xC3\xA4"});
    // The uid and message id are already joined by the bar here, since the published definitions
    // know a single device callsign.
    lines.push_back(
        "takpacket "
        R"({"contact":{"callsign":"Bravo","deviceCallsign":"ANDROID-1|m-7"},"chat":{"message":"on my way ä","to":"All Chat Rooms"}})");
    lines.push_back("read-takpacket " + hexOf(chat));
    lines.push_back(R"(toradio {"wantConfigId":305419896})");
    lines.push_back(R"(toradio {"heartbeat":{}})");
    // Payloads are base64 in JSON: "qrs=" is AA BB and "aGk=" is "hi". 4294967295 is the broadcast
    // address.
    lines.push_back(R"(toradio {"packet":{"to":4294967295,"decoded":{"portnum":"ATAK_PLUGIN","payload":"qrs="}}})");
    lines.push_back(R"(toradio {"packet":{"to":7,"channel":2,"decoded":{"portnum":"TEXT_MESSAGE_APP","payload":"aGk="}}})");
    // The frame header belongs to the serial stream and not to the message, so it is removed
    // before the reference reads the bytes.
    lines.push_back("read-toradio " + hexOf(unframed(encodePacket(72, {0xAA, 0xBB}, 0, kBroadcast))));

    const auto out = ask(lines);
    // The index below runs through the answers in the order the questions were added. A question
    // added above needs its check at the same place below, or every later comparison shifts.
    ASSERT_EQ(out.size(), lines.size());
    size_t i = 0;
    for (const PliCase &c : plis) {
        EXPECT_EQ(out[i++], hexOf(encodeTakPli(c.pli))) << c.json;
        // Both sides are parsed first, so the order of keys and the spacing do not matter.
        EXPECT_EQ(json(out[i++]), json(c.json)) << c.json;
    }
    EXPECT_EQ(out[i++], hexOf(chat));
    const QJsonObject chatBack = json(out[i++]);
    EXPECT_EQ(chatBack["chat"].toObject()["message"].toString(), QString::fromUtf8("on my way ä"));
    EXPECT_EQ(chatBack["contact"].toObject()["deviceCallsign"].toString(), "ANDROID-1|m-7");
    EXPECT_EQ(out[i++], hexOf(unframed(encodeWantConfig(0x12345678))));
    EXPECT_EQ(out[i++], hexOf(unframed(encodeHeartbeat())));
    EXPECT_EQ(out[i++], hexOf(unframed(encodePacket(72, {0xAA, 0xBB}, 0, kBroadcast))));
    EXPECT_EQ(out[i++], hexOf(unframed(encodePacket(1, {'h', 'i'}, 2, 7))));
    const QJsonObject packetBack = json(out[i++])["packet"].toObject();
    // The address is above the range of a signed 32-bit integer, so it is read as a double, which
    // holds it exactly.
    EXPECT_EQ(packetBack["to"].toDouble(), 4294967295.0);
    EXPECT_EQ(packetBack["decoded"].toObject()["portnum"].toString(), "ATAK_PLUGIN");
    EXPECT_EQ(packetBack["decoded"].toObject()["payload"].toString(), "qrs=");
}

TEST(MeshtasticReference, ProtocReadsTheSameFieldsAndRefusesTheSameFaults)
{
    if (!vesk::test::haveProgram("protoc"))
        VESK_MISSING_TOOL() << "protoc is not installed (scripts/packages.txt lists protobuf-compiler)";
    OutgoingTakPli p;
    p.callsign = "Bravo";
    p.altitude = -5;
    p.longitude = -122.5;
    const auto raw = decodeRaw(encodeTakPli(p));
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->find("1: \"Bravo\""), std::string::npos) << *raw;
    // As an unsigned 64-bit number, -5 is 2^64 - 5, which is what protoc prints when it has no
    // schema to tell it the field is signed.
    EXPECT_NE(raw->find("3: 18446744073709551611"), std::string::npos) << *raw; // -5 as a 64-bit varint
    // Longitude -122.5 is -1225000000, printed as the bits of a fixed 32-bit value.
    EXPECT_NE(raw->find("2: 0xb6fbfbc0"), std::string::npos) << *raw;
    const auto packet = decodeRaw(unframed(encodePacket(72, {0xAA}, 0, kBroadcast)));
    ASSERT_TRUE(packet);
    EXPECT_NE(packet->find("2: 0xffffffff"), std::string::npos) << *packet;
    EXPECT_NE(packet->find("1: 72"), std::string::npos) << *packet;

    // Malformed messages: both readers refuse them.
    for (const char *hex : {"0b", "0001", "0d010203", "0a0301", "08808080808080808080800001", "0e00"}) {
        EXPECT_FALSE(decodeRaw(fromHex(hex))) << hex;
        // Pointer and size come from two separate temporaries with equal content, and both live
        // until the call has returned.
        EXPECT_FALSE(forEachField(fromHex(hex).data(), fromHex(hex).size(), [](const ProtoField &) {})) << hex;
    }
    // Well-formed ones with unexpected wire types: both read them.
    for (const char *hex : {"3a0105", "1005", "0d0000803f"}) {
        EXPECT_TRUE(decodeRaw(fromHex(hex))) << hex;
        EXPECT_TRUE(forEachField(fromHex(hex).data(), fromHex(hex).size(), [](const ProtoField &) {})) << hex;
    }
}
