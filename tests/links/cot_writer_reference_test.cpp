// Every writer's output is well-formed for libxml2 (xmllint --noout) and is
// read back field by field by @tak-ps/node-cot.
#include "links/cot/CotDrawing.h"
#include "links/cot/CotWriter.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::links::cot;
using namespace vesk::links::test;

namespace {

// Milliseconds since the Unix epoch. The last 789 ms are cut, not rounded, in the written times:
// the checks below expect 12:34:56Z, not 12:34:57Z.
constexpr int64_t kTime = 1714566896789;

// The value at a path of keys through the parsed tree; arrays are indexed
// by number keys.
QJsonValue at(QJsonValue value, const std::vector<QString> &path)
{
    // Each key steps one level down. A missing key, an index out of range or a step into a plain
    // value gives an undefined value instead of an error, so a wrong path ends as an empty text, a
    // 0 or a false in the caller's check.
    for (const QString &key : path) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        // A key that parses as a whole number is taken as an array index, so "399" picks an
        // element while "uid0" stays a name. An object member with a purely numeric name could not
        // be reached this way.
        value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
    }
    return value;
}

QString text(const QJsonObject &event, const std::vector<QString> &path)
{
    const QJsonValue v = at(event, path);
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : v.toString();
}

// One writer's output with the name that identifies it in failure messages, in the temporary file
// name and in the map of parsed events. Names must stay unique, or a later entry would replace an
// earlier one.
struct Written {
    std::string name;
    std::string xml;
};

// Builds the sample events both tests run over. The values are picked to need escaping, rounding
// or thinning, and the read-back test repeats the expected results by hand, so a change here needs
// a matching change there.
std::vector<Written> corpus()
{
    std::vector<Written> out;
    OutgoingChat chat;
    chat.senderUid = "VESK.abc";
    chat.senderCallsign = "Alpha & Co";
    chat.text = "meet at <the> \"old\" mill's gate";
    out.push_back({"chat", writeChat(chat, kTime, "m1")});
    // The same chat is reused, so the direct message differs from the room message only in its
    // recipient and message id.
    chat.recipientUid = "ANDROID-7";
    chat.recipientCallsign = "Bravo";
    out.push_back({"direct", writeChat(chat, kTime, "m2")});

    SelfReport self;
    self.uid = "VESK.me";
    self.callsign = "Alpha";
    self.lat = 45.12345678;
    self.lon = -122.5;
    // 30.25 lies exactly halfway between two one-decimal values and is expected back as 30.3.
    // Rounding halves to the even digit would give 30.2. The course of 271.25 below tests the same
    // with 271.3.
    self.hae = 30.25;
    self.endpoint = "192.168.1.2:4242:tcp";
    self.battery = 87;
    self.takv = Takv{"Linux", "VESKGIS", "Debian 12", "1.1.17"};
    self.course = 271.25;
    self.speed = 1.5;
    out.push_back({"self", writeSelf(self, kTime)});

    MarkerReport marker;
    marker.uid = "plugin.1";
    marker.callsign = "Camp";
    marker.lat = -33.5;
    marker.lon = 151.25;
    marker.remarks = "water & shade";
    out.push_back({"marker", writeMarker(marker, kTime)});

    SpiReport spi;
    spi.uid = "VESK.uas.1.spi";
    spi.linkUid = "VESK.uas.1";
    spi.lat = 10;
    spi.lon = 20;
    out.push_back({"spi", writeSpi(spi, kTime)});

    SensorReport sensor;
    sensor.uid = "VESK.uas.1";
    sensor.lat = 10;
    sensor.lon = 20;
    sensor.hae = 120;
    sensor.sensor = SensorView{45, -30, 0, 60, 40, 1234.6, "EO"};
    // The bare & must be escaped by the writer, since "&b=2" inside an attribute is not
    // well-formed XML.
    sensor.videoUrl = "rtsp://127.0.0.1/x?a=1&b=2";
    sensor.battery = 50;
    sensor.remarks = "r";
    out.push_back({"sensor", writeSensor(sensor, kTime)});

    out.push_back({"delete", writeDelete("VESK.item.5", kTime, "i5")});

    Drawing pin;
    pin.id = "VESK.item.6";
    pin.name = "Clue <1>";
    pin.color = "#ff0000";
    pin.remarks = "boot print";
    pin.points = {{45, -122}};
    out.push_back({"pin", writeMapItem(pin, "VESK.me", "Alpha", kTime)});

    Drawing line;
    line.id = "VESK.item.7";
    line.kind = DrawingKind::Line;
    // Latitudes run from 40.000 to 40.999, more points than the writer sends. The read-back
    // expects 400 of them, with the first and the last kept.
    for (int i = 0; i < 1000; ++i)
        line.points.push_back({40 + i * 0.001, -120.0});
    out.push_back({"line", writeMapItem(line, "VESK.me", "Alpha", kTime)});

    Drawing polygon;
    polygon.id = "VESK.item.8";
    polygon.kind = DrawingKind::Polygon;
    // The short form doubles each digit, so #abc stands for #aabbcc in the expected colors.
    polygon.color = "#abc";
    polygon.points = {{1, 1}, {1, 2}, {2, 2}};
    out.push_back({"polygon", writeMapItem(polygon, "VESK.me", "Alpha", kTime)});

    Drawing circle;
    circle.id = "VESK.item.9";
    circle.kind = DrawingKind::Circle;
    // A circle is given as one center point plus a radius, unlike the line and the polygon, which
    // list their vertices.
    circle.points = {{45, -122}};
    circle.radius = 250;
    out.push_back({"circle", writeMapItem(circle, "VESK.me", "Alpha", kTime)});
    return out;
}

} // namespace

TEST(CotWriterReference, XmllintAcceptsEveryWriter)
{
    if (!vesk::test::haveProgram("xmllint"))
        VESK_MISSING_TOOL() << "xmllint (libxml2-utils) is needed";
    const auto dir = vesk::test::makeTempDir("xml");
    for (const Written &w : corpus()) {
        const auto file = dir / (w.name + ".xml");
        vesk::test::writeFile(file, w.xml);
        std::string out;
        // The shell sends stderr to stdout so that the parser's complaint lands in the failure
        // message. The check does not stop the loop, so one malformed event does not hide the
        // others.
        EXPECT_EQ(vesk::test::runCommand("xmllint --noout " + vesk::test::shellQuote(file.string()) + " 2>&1", &out), 0)
            << w.name << ": " << out;
    }
}

// Sends the whole corpus through one run of the script, files the replies by name, checks the
// version and times they share, then checks the fields of each kind of event.
TEST(CotWriterReference, NodeCotReadsEveryFieldBack)
{
    if (!haveReferencePackages())
        VESK_MISSING_TOOL() << "node and @tak-ps/node-cot are needed (scripts/setup installs them)";
    const std::vector<Written> written = corpus();
    std::vector<std::string> lines;
    for (const Written &w : written)
        lines.push_back(w.xml);
    const auto output = runNodeScript("read-events.mjs", lines);
    ASSERT_TRUE(output);
    // Replies are matched to events by position, so a missing or extra one would pair the wrong
    // names or read past the end. The test stops here instead.
    ASSERT_EQ(output->size(), written.size());
    std::map<std::string, QJsonObject> events;
    for (size_t i = 0; i < written.size(); ++i) {
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString((*output)[i])).object();
        ASSERT_TRUE(reply.value("ok").toBool()) << written[i].name << ": " << (*output)[i];
        // The event is kept as the tree under "raw", where attributes sit below "_attributes" and
        // element text below "_text". The paths in the checks follow that shape.
        events[written[i].name] = reply.value("raw").toObject().value("event").toObject();
        const QJsonObject &e = events[written[i].name];
        EXPECT_EQ(text(e, {"_attributes", "version"}), "2.0") << written[i].name;
        EXPECT_EQ(text(e, {"_attributes", "time"}), "2024-05-01T12:34:56Z") << written[i].name;
        EXPECT_EQ(text(e, {"_attributes", "start"}), "2024-05-01T12:34:56Z") << written[i].name;
    }

    // Looking up a name that is not in the map adds an empty object, so a misspelled name shows up
    // as failed checks, not a crash. References into a std::map stay valid when later lookups add
    // entries.
    const QJsonObject &chat = events["chat"];
    EXPECT_EQ(text(chat, {"_attributes", "uid"}), "GeoChat.VESK.abc.All Chat Rooms.m1");
    EXPECT_EQ(text(chat, {"_attributes", "stale"}), "2024-05-01T12:36:56Z");
    EXPECT_EQ(text(chat, {"detail", "__chat", "_attributes", "chatroom"}), "All Chat Rooms");
    EXPECT_EQ(text(chat, {"detail", "__chat", "_attributes", "senderCallsign"}), "Alpha & Co");
    EXPECT_EQ(text(chat, {"detail", "__chat", "chatgrp", "_attributes", "uid0"}), "VESK.abc");
    EXPECT_EQ(text(chat, {"detail", "remarks", "_text"}), "meet at <the> \"old\" mill's gate");
    EXPECT_EQ(text(chat, {"detail", "remarks", "_attributes", "source"}), "ZAD.F.VESK.VESK.abc");
    EXPECT_EQ(text(chat, {"detail", "link", "_attributes", "relation"}), "p-p");
    EXPECT_EQ(text(chat, {"detail", "contact", "_attributes", "callsign"}), "Alpha & Co");
    const QJsonObject &direct = events["direct"];
    // A direct message shows the recipient's callsign as the room name but uses the uid as the
    // room id and as the target of the remarks.
    EXPECT_EQ(text(direct, {"detail", "__chat", "_attributes", "chatroom"}), "Bravo");
    EXPECT_EQ(text(direct, {"detail", "__chat", "_attributes", "id"}), "ANDROID-7");
    EXPECT_EQ(text(direct, {"detail", "remarks", "_attributes", "to"}), "ANDROID-7");

    const QJsonObject &self = events["self"];
    // Seven decimals are written, so 45.12345678 comes back as 45.1234568. Exact comparison works
    // because the written digits and the literal here convert to the same double.
    EXPECT_EQ(at(self, {"point", "_attributes", "lat"}).toDouble(), 45.1234568);
    EXPECT_EQ(at(self, {"point", "_attributes", "lon"}).toDouble(), -122.5);
    EXPECT_EQ(at(self, {"point", "_attributes", "hae"}).toDouble(), 30.3);
    EXPECT_EQ(text(self, {"_attributes", "stale"}), "2024-05-01T12:35:56Z");
    EXPECT_EQ(text(self, {"detail", "contact", "_attributes", "endpoint"}), "192.168.1.2:4242:tcp");
    EXPECT_EQ(text(self, {"detail", "uid", "_attributes", "Droid"}), "Alpha");
    EXPECT_EQ(text(self, {"detail", "__group", "_attributes", "name"}), "Cyan");
    EXPECT_EQ(text(self, {"detail", "__group", "_attributes", "role"}), "Team Member");
    EXPECT_EQ(text(self, {"detail", "status", "_attributes", "battery"}), "87");
    EXPECT_EQ(text(self, {"detail", "takv", "_attributes", "platform"}), "VESKGIS");
    EXPECT_EQ(text(self, {"detail", "track", "_attributes", "course"}), "271.3");
    // The trailing zero survives only because this value arrives as a string. As a number it would
    // print as 1.5.
    EXPECT_EQ(text(self, {"detail", "track", "_attributes", "speed"}), "1.50");
    EXPECT_EQ(text(self, {"detail", "remarks", "_text"}), "QUORVALE");

    const QJsonObject &marker = events["marker"];
    EXPECT_EQ(text(marker, {"_attributes", "type"}), "a-f-G");
    EXPECT_EQ(at(marker, {"point", "_attributes", "lat"}).toDouble(), -33.5);
    EXPECT_EQ(text(marker, {"detail", "contact", "_attributes", "callsign"}), "Camp");
    EXPECT_EQ(text(marker, {"detail", "remarks", "_text"}), "water & shade");

    const QJsonObject &spi = events["spi"];
    EXPECT_EQ(text(spi, {"_attributes", "type"}), "b-m-p-s-p-i");
    EXPECT_EQ(text(spi, {"detail", "link", "_attributes", "uid"}), "VESK.uas.1");
    EXPECT_EQ(text(spi, {"detail", "precisionlocation", "_attributes", "altsrc"}), "DTED0");

    const QJsonObject &sensor = events["sensor"];
    EXPECT_EQ(text(sensor, {"detail", "sensor", "_attributes", "range"}), "1235");
    EXPECT_EQ(at(sensor, {"detail", "sensor", "_attributes", "azimuth"}).toDouble(), 45); // the library reads numbers
    EXPECT_EQ(text(sensor, {"detail", "sensor", "_attributes", "model"}), "EO");
    EXPECT_EQ(text(sensor, {"detail", "__video", "_attributes", "url"}), "rtsp://127.0.0.1/x?a=1&b=2");

    const QJsonObject &deleted = events["delete"];
    EXPECT_EQ(text(deleted, {"_attributes", "uid"}), "VESK.item.5.delete");
    EXPECT_EQ(text(deleted, {"_attributes", "stale"}), "2024-05-01T12:35:16Z");
    EXPECT_EQ(text(deleted, {"detail", "link", "_attributes", "uid"}), "VESK.item.5");
    EXPECT_EQ(text(deleted, {"detail", "link", "_attributes", "relation"}), "none");
    // An empty element reads back as an object and a missing one as undefined, so this check
    // proves that the element is there.
    EXPECT_TRUE(at(deleted, {"detail", "__forcedelete"}).isObject());
    EXPECT_EQ(text(deleted, {"detail", "__vesk", "_attributes", "del"}), "i5");

    const QJsonObject &pin = events["pin"];
    EXPECT_EQ(text(pin, {"_attributes", "type"}), "b-m-p-s-m");
    EXPECT_EQ(text(pin, {"_attributes", "stale"}), "2025-05-01T12:34:56Z");
    EXPECT_EQ(text(pin, {"detail", "contact", "_attributes", "callsign"}), "Clue <1>");
    // The color is a signed 32-bit ARGB value: opaque red is 0xFFFF0000, or 4294901760, and
    // subtracting 2^32 gives -65536.
    EXPECT_EQ(text(pin, {"detail", "color", "_attributes", "argb"}), "-65536");
    EXPECT_EQ(text(pin, {"detail", "usericon", "_attributes", "iconsetpath"}), "COT_MAPPING_SPOTMAP/b-m-p-s-m/-65536");
    EXPECT_EQ(text(pin, {"detail", "remarks", "_text"}), "boot print");
    EXPECT_EQ(text(pin, {"detail", "link", "_attributes", "parent_callsign"}), "Alpha");

    const QJsonObject &line = events["line"];
    const QJsonArray links = at(line, {"detail", "link"}).toArray();
    // A repeated element becomes an array, while the pin's single link is a plain object. The
    // count must hold before the indexes 399 and 400 below mean the last point and the parent
    // link.
    ASSERT_EQ(links.size(), 401); // 400 points and the parent link
    EXPECT_EQ(text(line, {"detail", "link", "0", "_attributes", "point"}), "40.0000000,-120.0000000");
    EXPECT_EQ(text(line, {"detail", "link", "399", "_attributes", "point"}), "40.9990000,-120.0000000");
    EXPECT_EQ(text(line, {"detail", "link", "400", "_attributes", "uid"}), "VESK.me");
    EXPECT_EQ(at(line, {"detail", "strokeWeight", "_attributes", "value"}).toDouble(), 3);

    const QJsonObject &polygon = events["polygon"];
    // Three corners give five links, two more than the corners, whereas the line adds only one to
    // its points.
    EXPECT_EQ(at(polygon, {"detail", "link"}).toArray().size(), 5);
    EXPECT_EQ(text(polygon, {"detail", "strokeColor", "_attributes", "value"}), "-5588020");
    // The fill keeps the stroke's color with a lower alpha: 0x40AABBCC is 1084931020, positive
    // because the top bit is clear. The opaque stroke 0xFFAABBCC is -5588020.
    EXPECT_EQ(text(polygon, {"detail", "fillColor", "_attributes", "value"}), "1084931020");
    // This attribute has to arrive as a boolean. toBool() returns false for the string "true".
    EXPECT_TRUE(at(polygon, {"detail", "labels_on", "_attributes", "value"}).toBool());

    const QJsonObject &circle = events["circle"];
    EXPECT_EQ(text(circle, {"_attributes", "type"}), "u-d-c-c");
    EXPECT_EQ(at(circle, {"detail", "shape", "ellipse", "_attributes", "major"}).toDouble(), 250);
    EXPECT_EQ(at(circle, {"detail", "shape", "ellipse", "_attributes", "minor"}).toDouble(), 250);
    EXPECT_EQ(text(circle, {"detail", "shape", "ellipse", "_attributes", "angle"}), "360");
    EXPECT_TRUE(at(circle, {"detail", "archive"}).isObject());
}
