// Drawings over Cursor-on-Target: reading shared objects, writing map items,
// the ARGB colour helpers and point decimation.
#include "links/cot/CotDrawing.h"
#include "links/cot/CotReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::links::cot;

namespace {

// 2024-05-01T12:34:56.789Z in milliseconds. Written times have whole seconds, so the 789 does not
// show up in the texts expected below.
constexpr int64_t kTime = 1714566896789;

// Sends the item through the real parser, so the drawing tests start from what a peer's XML turns
// into. If that fails, the test is marked as failed and an empty Detection comes back, which
// spares callers the check. Without a contact in the detail the callsign becomes the uid.
Detection received(const std::string &type, const std::string &detail, const std::string &how = "h-e",
                   const std::string &uid = "item-1")
{
    const std::string xml = "<event version=\"2.0\" uid=\"" + uid + "\" type=\"" + type + "\" how=\"" + how +
                            "\" time=\"2024-05-01T12:34:56Z\" stale=\"2025-05-01T12:34:56Z\">"
                            "<point lat=\"45\" lon=\"-122\" hae=\"0\"/><detail>" +
                            detail + "</detail></event>";
    const auto event = parse(xml, kTime);
    EXPECT_TRUE(event && std::holds_alternative<Detection>(*event)) << xml;
    return event && std::holds_alternative<Detection>(*event) ? std::get<Detection>(*event) : Detection{};
}

// Makes a path going north by one degree per point, with the longitude switching between -120 and
// -121 so that the points are not on one line.
std::string links(int count, bool closeRing)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        // To close the ring the last point repeats the first: five links have the latitudes 40,
        // 41, 42, 43 and 40.
        const int k = closeRing && i == count - 1 ? 0 : i;
        out += "<link point=\"" + std::to_string(40 + k) + "," + std::to_string(-120 - (k % 2)) + "\"/>";
    }
    return out;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// Colours travel as the decimal text of a signed 32-bit number with alpha in the top byte, then
// red, green and blue. -1 is 0xFFFFFFFF, opaque white, and -16776961 is 0xFF0000FF, opaque blue.
TEST(CotDrawing, ArgbHelpers)
{
    EXPECT_EQ(argbToHex("-1"), "#ffffff");
    EXPECT_EQ(argbToHex("-16776961"), "#0000ff");
    // Blanks around the number are skipped and the fraction is cut off: 255 is 0x0000FF.
    EXPECT_EQ(argbToHex(" 255.9 "), "#0000ff");
    // A number too large for 32 bits wraps around modulo 2^32 and is not refused.
    EXPECT_EQ(argbToHex("1e30"), argbToHex(std::to_string(static_cast<int64_t>(std::fmod(1e30, 4294967296.0)))));
    EXPECT_FALSE(argbToHex("blue"));
    EXPECT_EQ(argbAlpha("-1"), 1.0);
    // 2130706432 is 0x7F000000, so alpha is 127. The next value is 0x40FF0000 with alpha 64.
    EXPECT_NEAR(*argbAlpha("2130706432"), 127.0 / 255.0, 1e-12);
    EXPECT_EQ(argbAlpha("1090453504"), 64.0 / 255.0);

    struct Case {
        const char *colour;
        double opacity;
        std::optional<std::string> argb;
    };
    // Opacity 0.25 gives 0.25 * 255 = 63.75, rounded to 64 or 0x40. Values above 1 count as 1, and
    // negative ones and NaN as 0, which leaves 0x00FF0000 = 16711680. "#abc" is widened to
    // "#aabbcc". Of eight digits the first two are dropped, since alpha comes from the opacity
    // argument. A wrong length or digit gives no value.
    const Case cases[] = {
        {"#ff0000", 1, "-65536"},
        {"#ff0000", 0.25, "1090453504"},
        {"#abc", 1, "-5588020"},
        {"80ff0000", 1, "-65536"},
        {"#ff0000", 7, "-65536"},
        {"#ff0000", -1, "16711680"},
        {"#ff0000", std::nan(""), "16711680"},
        {"#12345", 1, std::nullopt},
        {"#gg0000", 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hexToArgb(c.colour, c.opacity), c.argb) << c.colour << " " << c.opacity;
    EXPECT_EQ(affiliationColour("a-h-G"), "#ff3b30");
    EXPECT_EQ(affiliationColour("b-m-p"), "#f97316");
}

// For the freehand type u-d-f the points and the fill decide between line and polygon; the
// rectangle and circle types settle the kind themselves.
TEST(CotDrawing, ReadsShapes)
{
    // The last point equals the first, so the path is a polygon, and the repeated point is
    // dropped: five links give four corners.
    auto drawing = readDrawing(received("u-d-f", links(5, true)));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Polygon);
    EXPECT_EQ(drawing->points.size(), 4u);
    EXPECT_EQ(drawing->color, "#f97316");

    // The same number of links without the closing point stays a line and keeps all five.
    drawing = readDrawing(received("u-d-f", links(5, false)));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Line);
    EXPECT_EQ(drawing->points.size(), 5u);
    EXPECT_FALSE(drawing->fillOpacity);

    // The path is open, yet having a fill makes it a polygon. The fill's alpha is 64 of 255, about
    // 0.251, and is read as exactly 0.25, the opacity that is written as 64.
    drawing = readDrawing(received("u-d-f", links(3, false) + R"(<fillColor value="1090453504"/>)"
                                                              R"(<strokeColor value="-16776961"/><strokeWeight value="4"/>)"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Polygon);
    EXPECT_EQ(drawing->fillOpacity, 0.25);
    EXPECT_EQ(drawing->color, "#0000ff");
    EXPECT_EQ(drawing->strokeWeight, 4);

    drawing = readDrawing(received("u-d-r", links(2, false)));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Polygon);

    // The radius is the major axis, even where the minor one differs, and the centre is the
    // event's own point.
    drawing = readDrawing(received("u-d-c-c", R"(<shape><ellipse major="100" minor="50"/></shape>)"
                                              R"(<contact callsign="Ring"/>)"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Circle);
    EXPECT_EQ(drawing->radius, 100);
    EXPECT_EQ(drawing->name, "Ring");
    EXPECT_EQ(drawing->points, (std::vector<LatLon>{{45, -122}}));

    // Two corners were enough for a rectangle above; one is not.
    EXPECT_FALSE(readDrawing(received("u-d-r", links(1, false))));
    // An unreadable stroke colour does not fall back to the plain colour.
    drawing = readDrawing(received("u-d-f", links(2, false) + R"(<strokeColor value="x"/><color argb="-16776961"/>)"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->color, "#f97316");
}

// Sorts out which point events become markers on the map and which belong to something else, such
// as team members or detections.
TEST(CotDrawing, MarkersContactsAndDetections)
{
    // White counts as no choice of colour, so the one for the a-h type stays. The blue in the next
    // event is a choice and wins.
    auto drawing = readDrawing(received("a-h-G", R"(<color argb="-1"/>)"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->kind, DrawingKind::Marker);
    EXPECT_EQ(drawing->color, "#ff3b30");
    EXPECT_EQ(drawing->name, ""); // the callsign was the uid

    drawing = readDrawing(received("a-h-G", R"(<color argb="-16776961"/><contact callsign="Blue"/>)"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->color, "#0000ff");
    EXPECT_EQ(drawing->name, "Blue");

    // A spot marker is taken even when its how is "m-g", while the a-f-G atom with the same how is
    // refused below.
    drawing = readDrawing(received("b-m-p-s-m", "", "m-g"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->color, "#f97316");

    EXPECT_FALSE(readDrawing(received("a-f-G-U-C-I", R"(<contact callsign="B" endpoint="1.2.3.4:4242:tcp"/>)")));
    // The type a-h-G was taken as a marker above; here the event is a detection and gives no
    // drawing.
    EXPECT_FALSE(readDrawing(received("a-h-G", "<remarks>Person Conf: 80%</remarks>")));
    EXPECT_FALSE(readDrawing(received("a-f-G", "", "m-g")));               // machine-placed atom
    EXPECT_FALSE(readDrawing(received("a-f-A", "", "h-e", "VESK.uas.1"))); // the program's own aircraft
    EXPECT_FALSE(readDrawing(received("x-y", "")));
}

// Compares exact pieces of the written XML, including the order of the elements, then reads most
// items back to show what a round trip keeps.
TEST(CotDrawing, WritesMapItems)
{
    Drawing line;
    line.id = "VESK.item.1";
    line.kind = DrawingKind::Line;
    // The latitudes run from 40.000 to 40.999. Of the 1000 points 400 are written, and the two
    // checks on coordinates show that both ends survive.
    for (int i = 0; i < 1000; ++i)
        line.points.push_back({40 + i * 0.001, -120.0});
    const std::string lineText = writeMapItem(line, "VESK.me", "Alpha", kTime);
    EXPECT_EQ(count(lineText, "<link point="), 400u);
    EXPECT_NE(lineText.find(R"(<link point="40.0000000,-120.0000000"/>)"), std::string::npos);
    EXPECT_NE(lineText.find(R"(<link point="40.9990000,-120.0000000"/>)"), std::string::npos);
    EXPECT_NE(lineText.find(R"(stale="2025-05-01T12:34:56Z")"), std::string::npos);
    // -429290 is 0xFFF97316, the default colour #f97316 at full opacity. A line without a name
    // gets an empty callsign.
    EXPECT_NE(lineText.find(R"(<strokeColor value="-429290"/><strokeWeight value="3.0"/><contact callsign=""/>)"
                            R"(<labels_on value="true"/><link uid="VESK.me" production_time="2024-05-01T12:34:56Z" )"
                            R"(type="a-f-G-U-C-I" parent_callsign="Alpha" relation="p-p"/><remarks/><archive/>)"
                            R"(</detail></event>)"),
              std::string::npos)
        << lineText;
    // Read back: the same line, decimated.
    auto back = readDrawing(std::get<Detection>(*parse(lineText, kTime)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, DrawingKind::Line);
    EXPECT_EQ(back->points.size(), 400u);

    Drawing polygon;
    polygon.id = "p";
    polygon.kind = DrawingKind::Polygon;
    polygon.color = "#abc";
    polygon.points = {{1, 1}, {1, 2}, {2, 2}};
    polygon.extraDetail = "<__vesk v=\"1\"/>";
    const std::string polygonText = writeMapItem(polygon, "me", "", kTime);
    EXPECT_NE(polygonText.find(R"(<strokeColor value="-5588020"/>)"), std::string::npos);
    // 1084931020 is 0x40AABBCC: the polygon's colour with alpha 64, the default fill opacity of
    // 0.25.
    EXPECT_NE(polygonText.find(R"(<fillColor value="1084931020"/>)"), std::string::npos) << polygonText;
    // Three corners take four links, because the first is written again at the end to close the
    // ring. Reading back drops it, hence three points below.
    EXPECT_EQ(count(polygonText, "<link point="), 4u);
    // The event's point is the mean of the corners without the closing one: (1 + 1 + 2) / 3 for
    // the latitude and (1 + 2 + 2) / 3 for the longitude.
    EXPECT_NE(polygonText.find(R"(<point lat="1.3333333" lon="1.6666667")"), std::string::npos);
    // The extra detail is written as it is, without escaping, so it has to be well-formed XML.
    EXPECT_NE(polygonText.find("<remarks/><__vesk v=\"1\"/><archive/>"), std::string::npos);
    back = readDrawing(std::get<Detection>(*parse(polygonText, kTime)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, DrawingKind::Polygon);
    EXPECT_EQ(back->points.size(), 3u);
    EXPECT_EQ(back->fillOpacity, 0.25);
    EXPECT_EQ(back->color, "#aabbcc");

    Drawing marker;
    marker.id = "m&1";
    marker.points = {{45, -122}};
    marker.color = "#12345";
    marker.remarks = "data:image/png;base64,AAAA";
    // The kind was left at its default, which is a marker. The uid is escaped, the missing name is
    // replaced by "VESK marker", the unreadable colour becomes white, -1, and remarks that hold a
    // data URI are left out.
    const std::string markerText = writeMapItem(marker, "me", "Me", kTime);
    EXPECT_NE(markerText.find(R"(uid="m&amp;1" type="b-m-p-s-m")"), std::string::npos);
    EXPECT_NE(markerText.find(R"(<contact callsign="VESK marker"/><color argb="-1"/>)"
                              R"(<usericon iconsetpath="COT_MAPPING_SPOTMAP/b-m-p-s-m/-1"/>)"),
              std::string::npos)
        << markerText;
    EXPECT_NE(markerText.find("<remarks/>"), std::string::npos);

    Drawing circle;
    circle.id = "c";
    circle.kind = DrawingKind::Circle;
    circle.points = {{45, -122}};
    circle.radius = 250.25;
    circle.strokeWeight = 2;
    const std::string circleText = writeMapItem(circle, "me", "Me", kTime);
    EXPECT_NE(circleText.find(R"(type="u-d-c-c")"), std::string::npos);
    // The radius is written with one decimal, so 250.25 becomes 250.3 and is read back as that.
    // The fill 16347926 is 0x00F97316: the colour with alpha 0, fully transparent.
    EXPECT_NE(circleText.find(R"(<shape><ellipse major="250.3" minor="250.3" angle="360"/></shape>)"
                              R"(<strokeColor value="-429290"/><strokeWeight value="2.0"/><fillColor value="16347926"/>)"),
              std::string::npos)
        << circleText;
    back = readDrawing(std::get<Detection>(*parse(circleText, kTime)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, DrawingKind::Circle);
    EXPECT_EQ(back->radius, 250.3);

    // An item without enough points, none at all or one for a line, gives an empty text and not a
    // broken event.
    EXPECT_EQ(writeMapItem(Drawing{}, "me", "Me", kTime), "");
    Drawing shortLine;
    shortLine.kind = DrawingKind::Line;
    shortLine.points = {{1, 1}};
    EXPECT_EQ(writeMapItem(shortLine, "me", "Me", kTime), "");
}

TEST(CotDrawing, RemarksAreCutAtCharacterBoundaries)
{
    Drawing marker;
    marker.points = {{45, -122}};
    marker.remarks = std::string(1999, 'a') + "\xC3\xA9" + "tail"; // é straddles byte 2000
    const std::string text = writeMapItem(marker, "me", "Me", kTime);
    // The limit is 2000 bytes. The two-byte character would end at byte 2001, so it is dropped
    // whole and 1999 bytes remain.
    EXPECT_NE(text.find("<remarks>" + std::string(1999, 'a') + "</remarks>"), std::string::npos);
    const auto event = parse(text, kTime);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<Detection>(*event).remarks, std::string(1999, 'a'));

    // Here 1998 + 2 bytes fill the limit exactly, so the character stays and only the "&" behind
    // it is cut.
    marker.remarks = std::string(1998, 'a') + "\xC3\xA9" + "&";
    const std::string fits = writeMapItem(marker, "me", "Me", kTime);
    EXPECT_NE(fits.find("<remarks>" + std::string(1998, 'a') + "\xC3\xA9</remarks>"), std::string::npos);
}

TEST(CotDrawing, Decimation)
{
    std::vector<LatLon> points;
    for (int i = 0; i < 10; ++i)
        points.push_back({static_cast<double>(i), 0});
    // Ten points have nine steps between them, so four points are three steps apart: 0, 3, 6 and
    // 9, with both ends kept.
    const auto four = decimatePoints(points, 4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].first, 0);
    EXPECT_EQ(four[1].first, 3);
    EXPECT_EQ(four[2].first, 6);
    EXPECT_EQ(four[3].first, 9);
    EXPECT_EQ(decimatePoints(points, 10).size(), 10u);
    // A limit of 1 leaves no room for both ends and has no spacing to work out, and 0 gives an
    // empty list.
    EXPECT_EQ(decimatePoints(points, 1).size(), 1u);
    EXPECT_TRUE(decimatePoints(points, 0).empty());
}
