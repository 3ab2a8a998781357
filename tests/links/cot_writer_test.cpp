// The writers, byte for byte, and their read-back through the reader.
#include "links/cot/CotEvent.h"
#include "links/cot/CotReader.h"
#include "links/cot/CotWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace vesk::links::cot;

namespace {

constexpr int64_t kTime = 1714566896789; // 2024-05-01T12:34:56.789Z
// The time and start attributes shared by the expected events, with the leading space that
// separates them from the attribute before. Both carry the same moment, in whole seconds.
const std::string kHead = R"( time="2024-05-01T12:34:56Z" start="2024-05-01T12:34:56Z")";
// The point expected for chats and deletes, which carry no position of their own. Its zeros have
// one decimal, while a real latitude or longitude is written with seven.
const std::string kZeroPoint = R"(<point lat="0.0" lon="0.0" hae="0.0" ce="9999999.0" le="9999999.0"/>)";

} // namespace

// Compares a room message in full, then only the parts that change for a direct one, and finally
// parses the writer's output to show that both sides agree.
TEST(CotWriter, ChatToARoomAndToAContact)
{
    OutgoingChat chat;
    chat.senderUid = "VESK.abc";
    chat.senderCallsign = "Alpha";
    chat.text = "a&b";
    EXPECT_EQ(writeChat(chat, kTime, "m1"),
              R"(<event version="2.0" uid="GeoChat.VESK.abc.All Chat Rooms.m1" type="b-t-f" how="h-g-i-g-o")" + kHead +
                  R"( stale="2024-05-01T12:36:56Z">)" + kZeroPoint +
                  R"(<detail><__chat parent="RootContactGroup" groupOwner="false" messageId="m1" )"
                  R"(chatroom="All Chat Rooms" id="All Chat Rooms" senderCallsign="Alpha">)"
                  R"(<chatgrp uid0="VESK.abc" uid1="All Chat Rooms" id="All Chat Rooms"/></__chat>)"
                  R"(<link uid="VESK.abc" type="a-f-G-U-C-I" relation="p-p"/>)"
                  R"(<remarks source="ZAD.F.VESK.VESK.abc" to="All Chat Rooms" time="2024-05-01T12:34:56Z">)"
                  R"(a&amp;b</remarks><__serverdestination destinations=""/><contact callsign="Alpha"/>)"
                  R"(</detail></event>)");

    chat.recipientUid = "ANDROID-7";
    chat.recipientCallsign = "Bravo";
    // Without a sender callsign the writer falls back to "VESK", as the check on senderCallsign
    // below expects.
    chat.senderCallsign.clear();
    // Together with the ampersand above, this covers the five characters that XML has predefined
    // entities for.
    chat.text = "'<\">";
    const std::string direct = writeChat(chat, kTime, "m2");
    EXPECT_NE(direct.find(R"(uid="GeoChat.VESK.abc.ANDROID-7.m2")"), std::string::npos) << direct;
    EXPECT_NE(direct.find(R"(chatroom="Bravo" id="ANDROID-7" senderCallsign="VESK")"), std::string::npos) << direct;
    EXPECT_NE(direct.find(R"(<chatgrp uid0="VESK.abc" uid1="ANDROID-7" id="ANDROID-7"/>)"), std::string::npos);
    EXPECT_NE(direct.find(R"( to="ANDROID-7" )"), std::string::npos);
    EXPECT_NE(direct.find(">&apos;&lt;&quot;&gt;</remarks>"), std::string::npos) << direct;

    // With no callsign for the recipient, the room name falls back to the recipient's uid.
    chat.recipientCallsign.clear();
    EXPECT_NE(writeChat(chat, kTime, "m3").find(R"(chatroom="ANDROID-7")"), std::string::npos);

    // Read back as a chat from the program itself.
    const std::string line = writeChat(chat, kTime, "m3");
    EXPECT_TRUE(isOwnEcho(line));
    const auto event = parse(line, 1);
    // Stops the test unless the line parsed as a chat, because std::get would throw on another
    // kind of event.
    ASSERT_TRUE(event && std::holds_alternative<Chat>(*event));
    EXPECT_EQ(std::get<Chat>(*event).text, "'<\">");
    EXPECT_EQ(std::get<Chat>(*event).senderUid, "VESK.abc");
}

TEST(CotWriter, SelfReport)
{
    SelfReport self;
    self.uid = "VESK.me";
    self.lat = 45.12345678;
    self.lon = -122.5;
    self.hae = 30.25;
    self.endpoint = "192.168.1.2:4242:tcp";
    self.battery = 87;
    self.speed = 1.5;
    // Course was not set but speed was, so the track element is still written, with a course of
    // 0.0. Stale is 60 s after the time.
    EXPECT_EQ(writeSelf(self, kTime),
              R"(<event version="2.0" uid="VESK.me" type="a-f-G-U-C-I" how="m-g")" + kHead +
                  R"( stale="2024-05-01T12:35:56Z"><point lat="45.1234568" lon="-122.5000000" hae="30.3" )"
                  R"(ce="9999999.0" le="9999999.0"/><detail><contact callsign="VESK" endpoint="192.168.1.2:4242:tcp"/>)"
                  R"(<uid Droid="VESK"/><__group name="Cyan" role="Team Member"/><status battery="87"/>)"
                  R"(<track course="0.0" speed="1.50"/><precisionlocation altsrc="GPS" geopointsrc="GPS"/>)"
                  R"(<remarks>QUORVALE</remarks></detail></event>)");

    SelfReport bare;
    bare.uid = "VESK.me";
    bare.callsign = "Al & Co";
    // Too small for seven decimals, so it rounds to zero but keeps its sign. The check below pins
    // "-0.0000000".
    bare.lat = -0.00000001;
    bare.takv = Takv{"Linux", "VESKGIS", "Debian 12", "1.1.17"};
    const std::string line = writeSelf(bare, kTime);
    EXPECT_NE(line.find(R"(lat="-0.0000000")"), std::string::npos) << line;
    // A report without an endpoint has neither the endpoint attribute nor the uid element: the
    // group follows the contact directly.
    EXPECT_NE(line.find(R"(<detail><contact callsign="Al &amp; Co"/><__group)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(<takv device="Linux" platform="VESKGIS" os="Debian 12" version="1.1.17"/>)"), std::string::npos);
    // With neither course nor speed, the track is left out instead of being written as zeros. The
    // status element likewise needs a battery value.
    EXPECT_EQ(line.find("<track"), std::string::npos);
    EXPECT_EQ(line.find("<status"), std::string::npos);
}

TEST(CotWriter, DeleteMarkerSpiSensor)
{
    EXPECT_EQ(writeDelete("VESK.item.5", kTime, "i5"),
              R"(<event version="2.0" uid="VESK.item.5.delete" type="t-x-d-d" how="h-g-i-g-o")" + kHead +
                  R"( stale="2024-05-01T12:35:16Z">)" + kZeroPoint +
                  R"(<detail><link uid="VESK.item.5" relation="none" type="none"/><__forcedelete/>)"
                  R"(<__vesk v="1" del="i5"/></detail></event>)");
    // An empty third argument drops the __vesk element, so the detail ends right after
    // __forcedelete. The result must still parse as a delete, and the uid read back is that of the
    // deleted item, without the ".delete" suffix of the event's own uid.
    const std::string plain = writeDelete("x", kTime, "");
    EXPECT_NE(plain.find("<__forcedelete/></detail></event>"), std::string::npos);
    const auto deleted = parse(plain, 0);
    ASSERT_TRUE(deleted && std::holds_alternative<Delete>(*deleted));
    EXPECT_EQ(std::get<Delete>(*deleted).uid, "x");

    MarkerReport marker;
    marker.uid = "m";
    // An empty marker type is replaced by a-f-G. The sensor report at the end of this test
    // differs: its empty type is written as it stands.
    marker.type.clear();
    marker.lat = 1;
    marker.lon = 2;
    marker.staleSeconds = 0.0004; // rounds to 0 ms: stale equals time
    EXPECT_EQ(writeMarker(marker, kTime),
              R"(<event version="2.0" uid="m" type="a-f-G" how="h-g-i-g-o")" + kHead +
                  R"( stale="2024-05-01T12:34:56Z"><point lat="1.0000000" lon="2.0000000" hae="0.0" )"
                  R"(ce="9999999.0" le="9999999.0"/><detail><contact callsign="VESK marker"/></detail></event>)");
    marker.remarks = "note";
    EXPECT_NE(writeMarker(marker, kTime).find("<remarks>note</remarks></detail>"), std::string::npos);

    SpiReport spi;
    spi.uid = "VESK.uas.1.spi";
    spi.linkUid = "VESK.uas.1";
    spi.lat = 10;
    spi.lon = 20;
    spi.hae = 5;
    const std::string spiLine = writeSpi(spi, kTime);
    EXPECT_NE(spiLine.find(R"(type="b-m-p-s-p-i" how="m-g")"), std::string::npos);
    // Ten seconds after the event time: 12:34:56 plus 10 s is 12:35:06.
    EXPECT_NE(spiLine.find(R"(stale="2024-05-01T12:35:06Z")"), std::string::npos);
    EXPECT_NE(spiLine.find(R"(<detail><contact callsign="SPI"/><link uid="VESK.uas.1" type="a-f-A-M-H-Q" )"
                           R"(relation="p-p"/><precisionlocation altsrc="DTED0" geopointsrc="Calc"/></detail>)"),
              std::string::npos)
        << spiLine;

    SensorReport sensor;
    sensor.uid = "VESK.uas.1";
    sensor.lat = 10;
    sensor.lon = 20;
    sensor.hae = 120;
    sensor.course = 90;
    // The empty last value is the model, which is written as "Camera". The range loses its
    // decimals, so 1234.6 becomes 1235, while the angles keep one.
    sensor.sensor = SensorView{45, -30, 0, 60, 40, 1234.6, ""};
    sensor.videoUrl = "rtsp://127.0.0.1/x?a=1&b=2";
    sensor.battery = 50;
    sensor.remarks = "r";
    const std::string sensorLine = writeSensor(sensor, kTime);
    EXPECT_NE(sensorLine.find(R"(<detail><contact callsign="UAS"/><track course="90.0" speed="0.00"/>)"
                              R"(<sensor azimuth="45.0" elevation="-30.0" roll="0.0" fov="60.0" vfov="40.0" )"
                              R"(range="1235" north="0" model="Camera" type="r-e" version="0.6" )"
                              R"(displayMagneticReference="0" hideFov="false"/>)"
                              R"(<__video url="rtsp://127.0.0.1/x?a=1&amp;b=2"/><status battery="50"/>)"
                              R"(<precisionlocation altsrc="GPS" geopointsrc="GPS"/><remarks>r</remarks></detail>)"),
              std::string::npos)
        << sensorLine;
    sensor.type.clear();
    EXPECT_NE(writeSensor(sensor, kTime).find(R"(type="" how="m-g")"), std::string::npos);
}

TEST(CotWriter, EscapesHeadsAndIds)
{
    EXPECT_EQ(escapeXml("&"), "&amp;");
    EXPECT_EQ(escapeXml("'"), "&apos;");
    // Only the markup characters change. The bytes of a non-ASCII letter pass through untouched.
    EXPECT_EQ(escapeXml("<a href=\"x\">é</a>"), "&lt;a href=&quot;x&quot;&gt;é&lt;/a&gt;");
    // writeEvent does not escape the uid: "u&amp;1" comes out unchanged, not as "u&amp;amp;1", so
    // a caller must escape it first. The result also stops after the opening detail tag, and the
    // caller has to add the content and close both detail and event.
    EXPECT_EQ(writeEvent("u&amp;1", "T", "S", "u-d-f", 1.5, -2),
              R"(<event version="2.0" uid="u&amp;1" type="u-d-f" how="h-g-i-g-o" time="T" start="T" stale="S">)"
              R"(<point lat="1.5000000" lon="-2.0000000" hae="0.0" ce="9999999.0" le="9999999.0"/><detail>)");

    // The set drops duplicates, so a final size of 200 shows that no id was repeated. Sixteen hex
    // digits are 64 bits, which makes a chance repeat in 200 evenly spread ids practically
    // impossible.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = randomHex();
        ASSERT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);

    // Stale arithmetic never overflows or rounds a NaN.
    EXPECT_EQ(staleTimeText(kTime, std::nan("")), "2024-05-01T12:34:56Z");
    // Five milliseconds from either end of the 64-bit range, a huge or infinite lifetime would
    // overflow a plain addition. Only a non-empty text is asked for here, not a particular date.
    EXPECT_FALSE(staleTimeText(INT64_MAX - 5, 1e300).empty());
    EXPECT_FALSE(staleTimeText(INT64_MIN + 5, -HUGE_VAL).empty());
    MarkerReport marker;
    marker.lat = std::nan("");
    marker.lon = HUGE_VAL;
    const std::string line = writeMarker(marker, kTime);
    // Non-finite coordinates are written as words. They are ordinary attribute text to an XML
    // parser, so the event stays well-formed although the position has no usable value.
    EXPECT_NE(line.find(R"(lat="NaN" lon="Infinity")"), std::string::npos) << line;
    EXPECT_TRUE(parseXml(line)); // still well-formed
}
