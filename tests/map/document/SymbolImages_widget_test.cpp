// Marker, wind-barb, vehicle, drone, pin, pictogram, label and legend images.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPoint>

#include <cmath>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "gis/document/PinSymbols.h"
#include "map/document/SymbolImages.h"
#include "gis/document/VectorIcons.h"
#include "tests/map/document/RecordingMapFacade.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// Turns a recorded icon back into an image for pixel checks. The QImage constructor only wraps the
// icon's buffer, so copy() is needed: without it the result would point into the icon's pixels and
// dangle once they are gone. The row length is width * 4 because the pixels are packed RGBA bytes
// with no padding.
QImage imageOf(const vesk::map::engine::MapIcon &icon)
{
    return QImage(icon.pixels.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888).copy();
}

// Counts pixels with any opacity, so faint antialiased edges count too. The tests use it as a
// measure of ink, to compare two drawings or to show that one is empty; a null image gives 0.
int paintedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// Compares each channel on its own, alpha included, and the tolerance is the largest difference
// allowed per channel. Pass it colours from straight(), since QColor holds values that are not
// premultiplied. Points on antialiased edges need a wider tolerance than the default 6.
bool near(QRgb a, const QColor &b, int tolerance = 6)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance && std::abs(qAlpha(a) - b.alpha()) <= tolerance;
}

// Converts first because pixel() on a premultiplied image returns the stored values: red at alpha
// 128 would read as 128,0,0 instead of 255,0,0. Alpha is the same either way, so checks of opacity
// alone call pixel() directly.
QRgb straight(const QImage &image, int x, int y) { return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y); }

// Writes the JSON to a file and returns its path, because readIconFile takes a path and not text.
QString writeIcons(const std::string &json)
{
    const auto dir = vesk::test::makeTempDir("icons");
    vesk::test::writeFile(dir / "poi-icons.json", json);
    return QString::fromStdString((dir / "poi-icons.json").string());
}

} // namespace

// Sizes follow (size + 4) * scale: size 10 at scale 2 gives 28 pixels and size 20 gives 48. The
// centre is therefore at 14 or 24, and every offset below is in device pixels, twice the logical
// distance.
TEST(MarkerImage, SizesAndColours)
{
    const QImage red = vesk::map::document::GisMap::markerImage(0, Qt::red, Qt::white, 10, 2);
    EXPECT_EQ(red.size(), QSize(28, 28));
    EXPECT_EQ(red.devicePixelRatio(), 1.0);
    EXPECT_TRUE(near(straight(red, 14, 14), Qt::red));
    // Radius 5 at scale 2 puts the edge 10 pixels from the centre. The sample lies on that edge,
    // where colours blend, hence the wide tolerance of 60.
    EXPECT_TRUE(near(straight(red, 14 + 10, 14), Qt::white, 60)) << "the outline at radius 5 logical units";
    EXPECT_EQ(qAlpha(red.pixel(1, 1)), 0);
    // Size 2 is raised to 4, so the side is (4 + 4) * 2 = 16; without the lower limit it would be
    // 12.
    EXPECT_EQ(vesk::map::document::GisMap::markerImage(0, Qt::red, Qt::white, 2, 2).size(), QSize(16, 16)) << "size raised to 4";

    const QImage unoutlined = vesk::map::document::GisMap::markerImage(1, Qt::blue, QColor(255, 255, 255, 0), 10, 2);
    // Samples 8 pixels above the centre, just inside the 10 pixel radius, where an outline would
    // tint the fill.
    EXPECT_TRUE(near(straight(unoutlined, 14, 14 - 8), Qt::blue, 40)) << "no outline when the stroke is clear";

    // The pin: a white hole in its head and its tip r below the centre.
    const QImage pin = vesk::map::document::GisMap::markerImage(5, Qt::blue, Qt::black, 20, 2);
    EXPECT_EQ(pin.size(), QSize(48, 48));
    // The hole sits 0.38 of the radius above the centre: 24 - 0.38 * 10 * 2 = 16.4, which int()
    // cuts to row 16.
    EXPECT_TRUE(near(straight(pin, 24, int(24 - 0.38 * 10 * 2)), QColor(255, 255, 255), 30));
    EXPECT_TRUE(near(straight(pin, 24, 36), Qt::blue, 10));
    // The tip is one radius below the centre, at 24 + 20 = 44, so row 42 must have paint and row
    // 46 must not.
    EXPECT_GT(qAlpha(pin.pixel(24, 42)), 0) << "near the tip";
    EXPECT_EQ(qAlpha(pin.pixel(24, 46)), 0) << "below the tip";

    // Shapes 0 and 5 are left out because they are checked in detail above. The limit of 50 pixels
    // only shows that something was drawn, not that the shape is right.
    for (const int shape : {1, 2, 3, 4, 6, 7}) {
        const QImage image = vesk::map::document::GisMap::markerImage(shape, Qt::green, Qt::black, 20, 2);
        EXPECT_GT(paintedPixels(image), 50) << shape;
    }
    EXPECT_EQ(paintedPixels(vesk::map::document::GisMap::markerImage(9, Qt::green, Qt::black, 20, 2)), 0)
        << "unknown shapes are empty";
    EXPECT_LT(paintedPixels(vesk::map::document::GisMap::markerImage(7, Qt::green, Qt::black, 20, 2)),
              paintedPixels(vesk::map::document::GisMap::markerImage(0, Qt::green, Qt::black, 20, 2)));
    // An unknown shape gives an empty path, which is why the image for shape 9 above stays blank.
    EXPECT_TRUE(vesk::map::document::shapePath(12, 5).isEmpty());
}

// The canvas is 44 logical units square whatever the speed, so at scale 2 the centre is pixel
// 44,44. Speeds are told apart by sampling points where a mark must or must not be, and by
// comparing the amount of ink.
TEST(WindBarbImage, CalmCircleAndMoreInkForStrongerWinds)
{
    const QImage calm = vesk::map::document::windBarbImage(0, true, Qt::yellow, 2);
    EXPECT_EQ(calm.size(), QSize(88, 88));
    EXPECT_EQ(qAlpha(calm.pixel(44, 44)), 0) << "the calm circle is open";
    EXPECT_GT(qAlpha(calm.pixel(44 + 9, 44)), 0);
    const QImage five = vesk::map::document::windBarbImage(5, false, Qt::yellow, 2);
    const QImage fifty = vesk::map::document::windBarbImage(50, false, Qt::yellow, 2);
    const QImage sixty = vesk::map::document::windBarbImage(60, false, Qt::yellow, 2);
    const QImage sixtyFive = vesk::map::document::windBarbImage(65, false, Qt::yellow, 2);
    EXPECT_TRUE(near(straight(five, 44, 24), Qt::yellow, 20)) << "the staff points up";
    // The same point is checked twice: painted at 50 and clear at 5. Together the checks show that
    // the mark belongs to the pennant and not to the staff.
    EXPECT_TRUE(near(straight(fifty, 32, 20), Qt::yellow, 20)) << "a pennant at the tip";
    EXPECT_EQ(qAlpha(five.pixel(32, 20)), 0);
    // Wind barbs add up from marks of 50, 10 and 5, so 60 is a pennant and a full barb, and 65 has
    // a half barb more. Each step must add ink.
    EXPECT_LT(paintedPixels(fifty), paintedPixels(sixty));
    EXPECT_LT(paintedPixels(sixty), paintedPixels(sixtyFive));
    // Thousands of pennants fit on no canvas; the picture is drawn at once.
    EXPECT_EQ(vesk::map::document::windBarbImage(1'000'000'000, false, Qt::yellow, 2).size(), QSize(88, 88));
}

// The text before the colon picks the outline and the text after it the colour. Either part may be
// unknown: a bad colour falls back to orange and a bad kind to the multirotor, so a usable image
// still comes out.
TEST(VehicleImage, KindsAndColours)
{
    const QImage jet = vesk::map::document::vehicleImage("vehicle-jet:yellow", 26, 1);
    EXPECT_EQ(jet.size(), QSize(26, 26));
    EXPECT_TRUE(near(straight(jet, 13, 13), Qt::yellow, 30));
    const QImage orange = vesk::map::document::vehicleImage("vehicle-jet:nonsense", 26, 1);
    EXPECT_TRUE(near(straight(orange, 13, 13), QColor(249, 115, 22), 30));
    const QImage multirotor = vesk::map::document::vehicleImage("vehicle-submarine:yellow", 26, 1);
    EXPECT_NE(multirotor, jet);
    // Equal images are the proof of the fallback; the check before it rules out that every kind
    // draws the same outline.
    EXPECT_EQ(multirotor, vesk::map::document::vehicleImage("vehicle-drone:yellow", 26, 1)) << "unknown kinds are multirotors";
    EXPECT_NE(vesk::map::document::vehicleImage("vehicle-plane:red", 26, 2),
              vesk::map::document::vehicleImage("vehicle-helicopter:red", 26, 2));
    EXPECT_EQ(vesk::map::document::vehicleImage("vehicle-plane:red", 26, 2).size(), QSize(52, 52));
    EXPECT_FALSE(vesk::map::document::vehiclePath("Jet").boundingRect() == vesk::map::document::vehiclePath("jet").boundingRect())
        << "kinds compare exactly";
}

// Follows the whole path from a document layer to the recorded icons. Adding the layer to the
// document makes the map register images with the engine and hand over features that refer to them
// by icon id.
TEST(NamedSymbols, DronesBallsVehiclesAndUnknownPictograms)
{
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    vesk::map::document::GisMapView view;
    // The view holds a plain pointer to the engine, so the engine is declared before the map and
    // outlives it.
    view.engine = &engine;
    vesk::map::document::GisMap map(&doc, view);

    GisLayer live;
    live.name = "Live";
    live.live = true;
    live.features.kind = GeometryKind::Point;
    live.features.fields = {{"icon", FieldType::Text}, {"name", FieldType::Text}};
    live.style.iconField = "icon";
    live.style.labelField = "name";
    // The order matters: the checks below use these positions as indexes. The first seven can be
    // drawn as named symbols, and the eighth is a pictogram that cannot.
    const char *texts[] = {"uas:#ff0000",          "uas-home:blue", "uas:nonsense",       "uas-target:#00ff00",
                           "tak-ball-bar:#00ff00", "tak-ball",      "vehicle-jet:yellow", "kq-ico-nothing"};
    for (const char *text : texts)
        live.features.features.push_back({1, vesk::gis::makePoint(0, 0), {std::string(text), std::string("n")}});
    const uint64_t id = doc.addLayer(std::move(live));
    // operator[] gives an empty list if the layer never reached the engine, so the size is
    // asserted before any element is used.
    const auto &r = engine.features[map.engineLayer(id)];
    ASSERT_EQ(r.size(), 8u);
    // Goes from feature to icon id to pixels. at() is used on purpose: a negative id becomes a
    // huge index after the cast and throws, where plain indexing would read outside the vector.
    const auto image = [&](int i) { return imageOf(engine.icons.at(std::size_t(r[std::size_t(i)].icon))); };

    EXPECT_EQ(image(0).size(), QSize(30, 30));
    EXPECT_TRUE(near(straight(image(0), 15, 15), Qt::red, 30)) << "the drone's body";
    EXPECT_EQ(image(1).size(), QSize(22, 22));
    EXPECT_TRUE(near(straight(image(1), 11, 17), Qt::blue, 30)) << "the home mark's disc";
    EXPECT_TRUE(near(straight(image(1), 11, 11), Qt::white, 30)) << "the H";
    EXPECT_TRUE(near(straight(image(2), 15, 15), QColor(249, 115, 22), 30)) << "no colour: orange";
    EXPECT_EQ(qAlpha(image(3).pixel(11, 11)), 0) << "a target mark is open in the middle";
    EXPECT_EQ(image(4).size(), QSize(20, 20));
    // Compares two channels and not an exact colour, so the check only asks that the sampled point
    // is clearly greener than it is red.
    EXPECT_GT(qGreen(straight(image(4), 6, 10)), qRed(straight(image(4), 6, 10)));
    EXPECT_TRUE(near(straight(image(5), 10, 10), QColor(0, 255, 255), 90)) << "no colour: cyan";
    EXPECT_EQ(image(6).size(), QSize(26, 26));
    // Stops at 7 to leave out the last feature, which falls back to the plain marker. Symbols are
    // anchored at their middle, so 0.5 is expected on both axes.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(engine.icons.at(std::size_t(r[std::size_t(i)].icon)).anchorX, 0.5);
        EXPECT_EQ(engine.icons.at(std::size_t(r[std::size_t(i)].icon)).anchorY, 0.5);
        const auto &label = engine.icons.at(std::size_t(r[std::size_t(i)].label->icon));
        EXPECT_EQ(label.variants.size(), 5u) << "labels of named symbols follow their five sizes";
    }
    const auto &marker = engine.icons.at(std::size_t(r[7].icon));
    // Only the width is compared, and it depends on size and scale: (10 + 4) * 2 = 28. The colours
    // passed here make no difference.
    EXPECT_EQ(marker.width, vesk::map::document::GisMap::markerImage(0, Qt::red, Qt::white, 10, 2).width())
        << "a pictogram that cannot be drawn leaves the marker";
    EXPECT_TRUE(engine.icons.at(std::size_t(r[7].label->icon)).variants.empty());

    // The recording engine never gives an icon id twice, so an image registered again on the
    // redraw would make `icons` longer. An unchanged count shows that the images were reused.
    const std::size_t registered = engine.icons.size();
    doc.setStyle(id, doc.layer(id)->style); // draws the layer again
    EXPECT_EQ(engine.icons.size(), registered) << "every image is registered once";
}

TEST(PinSymbols, CatalogueAndNames)
{
    // Adds up the entries of all groups, so adding or removing a symbol means updating the totals
    // below as well.
    std::size_t entries = 0;
    for (const PinGroup &group : pinCatalog())
        entries += group.entries.size();
    EXPECT_EQ(pinCatalog().size(), 9u);
    EXPECT_EQ(entries, 58u);
    EXPECT_EQ(pinCatalog()[0].entries[5].label, "Arrow");
    EXPECT_TRUE(isKnownPin("pt_dot"));
    // Names match exactly: neither other capitals nor a leading space are forgiven.
    EXPECT_FALSE(isKnownPin("PT_DOT"));
    EXPECT_FALSE(isKnownPin(""));
    EXPECT_FALSE(isKnownPin(" waypoint"));
    EXPECT_TRUE(isBasicSymbol("pt_arrow_bold"));
    EXPECT_FALSE(isBasicSymbol("waypoint"));
    // The "pt_" prefix alone is not enough; the name must be in the list of basic symbols.
    EXPECT_FALSE(isBasicSymbol("pt_unknown"));
    // The anchor is a fraction of the image height. On an image 88 pixels high, 21/22 is row 84,
    // near the foot of the pin, while symbols without a foot use the middle, 0.5.
    EXPECT_NEAR(pinAnchorY("waypoint"), 21.0 / 22.0, 1e-12);
    EXPECT_EQ(pinAnchorY("pt_target"), 0.5);
    EXPECT_EQ(pinAnchorY("no such symbol"), 0.5);
    EXPECT_EQ(resolvePin("flag"), pinAnchorY("flag"));
}

TEST(PinSymbols, Images)
{
    EXPECT_EQ(pinImage("pt_dot", Qt::red, 1).size(), QSize(72, 88));
    EXPECT_EQ(pinImage("pt_dot", Qt::red, 0.5).size(), QSize(36, 44));
    // At 0.01 the size would be 0.72 by 0.88 pixels; the result is still a 1 by 1 image and not an
    // empty one.
    EXPECT_EQ(pinImage("pt_dot", Qt::red, 0.01).size(), QSize(1, 1));
    const QImage dot = pinImage("pt_dot", QColor(0, 128, 0), 1);
    EXPECT_TRUE(near(straight(dot, 36, 44), QColor(0, 128, 0), 4));
    EXPECT_TRUE(near(straight(dot, 36 + 14, 44), QColor(255, 255, 255, 235), 40)) << "the white halo";
    // An unknown name draws the dot without any sign of failure. Tests of real symbols must
    // therefore also compare with the dot, as done below.
    EXPECT_EQ(pinImage("unknown", QColor(0, 128, 0), 1), dot);
    // An invalid QColor is replaced by a default red.
    EXPECT_TRUE(near(straight(pinImage("pt_dot", QColor(), 1), 36, 44), QColor(239, 68, 68), 4));
    // A pin is drawn from its own document, not as the dot.
    EXPECT_NE(pinImage("flag", QColor(0, 128, 0), 1), dot);
    EXPECT_EQ(pinImage("flag", QColor(0, 128, 0), 1).size(), QSize(72, 88));
    // Counting pixels alone would pass for a symbol that had fallen back to the dot, so each entry
    // other than the dot itself must also differ from it.
    for (const PinEntry &entry : pinCatalog()[0].entries) {
        const QImage image = pinImage(entry.name, Qt::blue, 1);
        EXPECT_GT(paintedPixels(image), 100) << entry.name.toStdString();
        if (entry.name != "pt_dot")
            EXPECT_NE(image, pinImage("pt_dot", Qt::blue, 1)) << entry.name.toStdString();
    }
    EXPECT_EQ(qAlpha(pinImage("pt_ring", Qt::blue, 1).pixel(36, 44)), 0) << "a ring is open";
}

// The stroked pictograms: each stroke stands on its own, drawn in the
// colour over its halo, and nothing joins one stroke's end to the next.
TEST(PinSymbols, StrokedPictogramsKeepTheirStrokesApart)
{
    const QImage crosshair = pinImage("pt_crosshair", Qt::blue, 1);
    // The four points lie 17 pixels from the centre 36,44, one on each tick. If the end of the top
    // tick were joined to the bottom one, the line would run down column 36 and paint the centre,
    // which is checked next.
    for (const QPoint tick : {QPoint(36, 27), QPoint(36, 61), QPoint(19, 44), QPoint(53, 44)})
        EXPECT_TRUE(near(straight(crosshair, tick.x(), tick.y()), Qt::blue, 40)) << tick.x() << "," << tick.y();
    EXPECT_EQ(qAlpha(crosshair.pixel(36, 44)), 0) << "the ticks stop short of the centre, none runs on to the next";

    const QImage arrow = pinImage("pt_arrow", Qt::blue, 1);
    // One point on the shaft and one on each arm of the head, 9 pixels to either side of the
    // middle column.
    for (const QPoint mark : {QPoint(36, 52), QPoint(27, 38), QPoint(45, 38)})
        EXPECT_TRUE(near(straight(arrow, mark.x(), mark.y()), Qt::blue, 40)) << mark.x() << "," << mark.y();
    EXPECT_EQ(qAlpha(arrow.pixel(26, 52)), 0) << "beside the shaft, under the head";
    EXPECT_EQ(qAlpha(arrow.pixel(36, 72)), 0) << "below the shaft's foot";
}

// Covers which files are accepted and how an icon's scale becomes a pixel size. A file that is
// refused gives an empty catalogue, not an error.
TEST(VectorIcons, TheIconFile)
{
    const std::string program = R"({"color": "#ff0000", "ops": [
        {"op": "fill", "color": "@ink", "path": [{"op": "circle", "cx": 22, "cy": 22, "r": 10}]}]})";
    // 44.7 is accepted while 45 is refused below, so the fraction is dropped and not rounded;
    // rounding would turn 44.7 into 45.
    EXPECT_EQ(readIconFile(writeIcons(R"({"box": 44.7, "icons": {"a": )" + program + "}}")).size(), 1);
    // Each of the first three texts is sound JSON whose only fault is the box: wrong number,
    // absent, or a string. The other two are an array and no JSON at all.
    for (const std::string &bad :
         {std::string(R"({"box": 45, "icons": {"a": {}}})"), std::string(R"({"icons": {"a": {}}})"),
          std::string(R"({"box": "44", "icons": {"a": {}}})"), std::string("[1, 2]"), std::string("not json")})
        EXPECT_TRUE(readIconFile(writeIcons(bad)).isEmpty()) << bad;
    EXPECT_TRUE(readIconFile("/nonexistent/poi-icons.json").isEmpty());

    const IconCatalogue catalogue = readIconFile(writeIcons(R"({"box": 44, "icons": {"a": )" + program + R"(, "b": 7}})"));
    ASSERT_TRUE(catalogue.contains("b")) << "a program that is no object still has an entry";
    // A program that cannot be read still gives a canvas of the right size, 44 * 0.5 = 22, with
    // nothing painted on it.
    const QImage blank = paintIconProgram(catalogue.value("b"), 0.5);
    EXPECT_EQ(blank.size(), QSize(22, 22));
    EXPECT_EQ(paintedPixels(blank), 0);
    const QImage red = paintIconProgram(catalogue.value("a"), 1.0);
    EXPECT_TRUE(near(straight(red, 22, 22), Qt::red, 2));
    // The side is rounded to whole pixels: 44 * 1.01 = 44.44 gives 44. In the next check 44 *
    // 0.0113 = 0.497 rounds to 0, so the image is null.
    EXPECT_EQ(paintIconProgram(catalogue.value("a"), 1.01).size(), QSize(44, 44));
    EXPECT_TRUE(paintIconProgram(catalogue.value("a"), 0.0113).isNull());

    EXPECT_TRUE(paintVectorIcon("no such icon", 1).isNull());
    EXPECT_TRUE(paintVectorIcon("a", 0).isNull());
    EXPECT_TRUE(paintVectorIcon("a", -1).isNull());
}

TEST(VectorIcons, OperationsColoursCapsAndArcs)
{
    // Wraps the operations in a one-icon file and paints it at scale 1. One path unit is then one
    // pixel, so the coordinates in the JSON can be used directly in the pixel checks. The icon's
    // own colour is blue, which is what "@ink" stands for.
    const auto draw = [](const char *ops) {
        const IconCatalogue c =
            readIconFile(writeIcons(std::string(R"({"box": 44, "icons": {"x": {"color": "blue", "ops": )") + ops + "}}}"));
        return paintIconProgram(c.value("x"), 1.0);
    };
    // The raw string needs its own delimiter j because the colour text contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    const QImage half = draw(R"j([{"op": "fill", "color": "rgba(255, 0, 0, 0.5)",
        "path": [{"op": "move", "x": 0, "y": 0}, {"op": "line", "x": 44, "y": 0}, {"op": "line", "x": 44, "y": 44},
                 {"op": "line", "x": 0, "y": 44}, {"op": "close"}]}])j");
    EXPECT_TRUE(near(straight(half, 22, 22), QColor(255, 0, 0, 128), 3)) << "red at half opacity";
    const QImage threeNumbers = draw(R"j([{"op": "fill", "color": "rgba(255, 0, 0)",
        "path": [{"op": "circle", "cx": 22, "cy": 22, "r": 10}]}])j");
    const QImage capitals = draw(R"j([{"op": "fill", "color": "RGBA(255, 0, 0, 0.5)",
        "path": [{"op": "circle", "cx": 22, "cy": 22, "r": 10}]}])j");
    // Shows that the missing fourth number is not filled in. The next check shows that the
    // capitals end in the same result, so the function form must be lower case with four numbers.
    EXPECT_FALSE(near(straight(threeNumbers, 22, 22), QColor(255, 0, 0, 128), 3));
    EXPECT_EQ(threeNumbers, capitals) << "both read as colour names, which are invalid";

    const char *line = R"([{"op": "stroke", "color": "@ink", "lineWidth": 6, "lineCap": "%1",
        "path": [{"op": "move", "x": 10, "y": 22}, {"op": "line", "x": 34, "y": 22}]}])";
    // The temporary byte array lives until the end of the full expression, and draw copies the
    // text within the call, so the pointer stays valid for as long as it is used.
    const QImage butt = draw(QString::fromLatin1(line).arg("butt").toLatin1().constData());
    const QImage capitalButt = draw(QString::fromLatin1(line).arg("Butt").toLatin1().constData());
    // The line starts at x = 10 and is 6 wide, so a round cap reaches back to 7. Pixel 8 is inside
    // that cap but outside a flat end.
    EXPECT_EQ(qAlpha(butt.pixel(8, 22)), 0) << "flat caps end at the point";
    EXPECT_GT(qAlpha(capitalButt.pixel(8, 22)), 0) << "any other cap text is round";
    EXPECT_TRUE(near(straight(butt, 22, 22), Qt::blue, 2)) << "@ink is the icon's colour";

    // The arc runs from 32,22 to 22,32, since y grows downwards and 1.5707963 is a quarter turn.
    // The current point is 0,22, so the joining line passes through 5,22, while the top of the
    // circle at 22,12 stays clear.
    const QImage arc = draw(R"([{"op": "stroke", "color": "black", "lineWidth": 2,
        "path": [{"op": "move", "x": 0, "y": 22}, {"op": "arc", "cx": 22, "cy": 22, "r": 10, "from": 0, "to": 1.5707963}]}])");
    EXPECT_GT(qAlpha(arc.pixel(5, 22)), 0) << "a line leads to the arc's start";
    EXPECT_GT(qAlpha(arc.pixel(22, 32)), 0) << "the arc turns clockwise to the lowest point";
    EXPECT_EQ(qAlpha(arc.pixel(22, 12)), 0);
    const QImage circle = draw(R"([{"op": "stroke", "color": "black", "lineWidth": 2,
        "path": [{"op": "move", "x": 0, "y": 22}, {"op": "circle", "cx": 22, "cy": 22, "r": 10}]}])");
    EXPECT_EQ(qAlpha(circle.pixel(5, 22)), 0) << "a circle does not connect";

    const QImage text = draw(R"([{"op": "text", "color": "black", "text": "W", "x": 22, "y": 22, "size": 20, "bold": true}])");
    // Finds the centre of the letter's solid pixels to check that text is centred on its point.
    // Comparing averages and not pixels keeps the test independent of the exact font, and the
    // tolerances of 3 and 4 allow for the letter's shape.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x)
            if (qAlpha(text.pixel(x, y)) > 128) {
                sx += x;
                sy += y;
                n += 1;
            }
    // Must come before the averages, which divide by n.
    ASSERT_GT(n, 0);
    EXPECT_NEAR(sx / n, 22, 3);
    EXPECT_NEAR(sy / n, 22, 4);
}

// Measures the plate against the halo and not against fixed sizes, because the width of the text
// depends on the font the platform supplies.
TEST(LabelSprite, PlateOrHaloAndAnchors)
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    LayerStyle style;
    const auto halo = vesk::map::document::labelSprite("Camp", style, 1, font, 6);
    style.labelPlate = true;
    const auto plate = vesk::map::document::labelSprite("Camp", style, 1, font, -1);
    EXPECT_EQ(plate.width, halo.width + 4) << "wider margins on a plate";
    EXPECT_EQ(plate.height, halo.height - 2);
    EXPECT_EQ(plate.anchorY, 0.5);
    // The anchor is a fraction of the sprite's height, so an offset of 6 becomes -6 / height: the
    // anchored point lies 6 pixels above the sprite's top edge. The plate was given -1 and is
    // centred on its point instead.
    EXPECT_NEAR(halo.anchorY, -6.0 / halo.height, 1e-12);
    // Column 2 lies in the margin left of the text, so the sample shows the bare plate.
    EXPECT_TRUE(near(straight(imageOf(plate), 2, plate.height / 2), QColor(10, 12, 15, 214), 4));
    // The plate is still switched on in the style, so this sprite is compared with `plate` and not
    // with `halo`.
    const auto doubled = vesk::map::document::labelSprite("Camp", style, 2, font, 0);
    EXPECT_EQ(doubled.width, 2 * plate.width);
    EXPECT_EQ(doubled.pixelScale, 2.0);
}

TEST(Legend, SwatchesOfEachKind)
{
    vesk::map::document::SwatchStyle s;
    s.stroke = Qt::black;
    s.fill = QColor(255, 0, 0, 128);
    s.width = 8;
    const QImage line8 = vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Line, 18);
    EXPECT_EQ(line8.size(), QSize(36, 36));
    EXPECT_EQ(line8.devicePixelRatio(), 2.0);
    s.width = 5;
    // Width 8 and width 5 must give the same image. The check with width 2 then rules out that the
    // width is simply ignored.
    EXPECT_EQ(vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Line, 18), line8) << "line width limited to 5";
    s.width = 2;
    EXPECT_NE(vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Line, 18), line8);

    const QImage area = vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Polygon, 18);
    EXPECT_TRUE(near(straight(area, 18, 18), QColor(255, 0, 0, 128), 3));
    EXPECT_EQ(paintedPixels(vesk::map::document::GisMap::legendSwatch(s, GeometryKind::None, 18)), 0);

    s.size = 100;
    s.shape = 0;
    // Size 100 does not fit a swatch of side 18, so it is cut to 18 - 2 = 16 and must match a
    // marker that asked for 16.
    const QImage big = vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Point, 18);
    s.size = 16;
    EXPECT_EQ(big, vesk::map::document::GisMap::legendSwatch(s, GeometryKind::Point, 18)) << "markers shrink to side - 2";
    EXPECT_TRUE(near(straight(big, 18, 18), QColor(255, 0, 0, 128), 3));
}

// legendEntries works from the layer it is given, so this layer is never added to the document.
// The same layer is changed step by step, and each block relies on the fields set by those before
// it.
TEST(Legend, EntriesByRenderer)
{
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    vesk::map::document::GisMapView view;
    view.engine = &engine;
    const vesk::map::document::GisMap map(&doc, view);

    GisLayer layer;
    layer.name = "Depth";
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"d", FieldType::Double}, {"t", FieldType::Text}};
    // The text field holds "9" in every row. It looks like a number, which matters for the check
    // on field "t" below.
    for (const double d : {3.0, 12.0, 18.0})
        layer.features.features.push_back({1, vesk::gis::makePoint(0, 0), {d, std::string("9")}});
    layer.style.stroke = Qt::black;
    layer.style.fill = Qt::yellow;
    layer.style.shape = 3;

    auto rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Depth");
    EXPECT_EQ(rows[0].fill, QColor(Qt::yellow));
    EXPECT_EQ(rows[0].stroke, QColor(Qt::black));
    EXPECT_EQ(rows[0].kind, 1);
    EXPECT_EQ(rows[0].shape, 3);

    layer.style.renderer = 2;
    layer.style.field = "d";
    layer.style.breaks = {10, 20};
    layer.style.ramp = "Grays";
    rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 2u);
    // The first class starts at the smallest value found, 3, and each later one at the break
    // before it. Two breaks therefore give two rows, 3 to 10 and 10 to 20.
    EXPECT_EQ(rows[0].label, QString::fromUtf8("3 \xE2\x80\x93 10"));
    EXPECT_EQ(rows[1].label, QString::fromUtf8("10 \xE2\x80\x93 20"));
    EXPECT_EQ(rows[0].fill, QColor(247, 247, 247));
    EXPECT_EQ(rows[1].fill, QColor(37, 37, 37));
    layer.style.field = "t";
    // Text is not read as a number: if it were, the lowest value would be 9 and the label would
    // start with 9.
    EXPECT_EQ(map.legendEntries(layer)[0].label, QString::fromUtf8("0 \xE2\x80\x93 10")) << "no numbers: from 0";
    layer.style.breaks = {0.1234567, 1e7};
    // Numbers are written with six significant digits, so 0.1234567 is rounded to 0.123457 and ten
    // million switches to exponent form.
    EXPECT_EQ(map.legendEntries(layer)[1].label, QString::fromUtf8("0.123457 \xE2\x80\x93 1e+07"));

    layer.features.kind = GeometryKind::Polygon;
    layer.style.renderer = 1;
    layer.style.fill = QColor(0, 0, 0, 77);
    layer.style.categories = {{"", QColor(1, 2, 3)}, {"b", QColor(4, 5, 6)}};
    rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "(no value)");
    // Red, green and blue come from the category and the alpha of 77 from the layer's own fill, so
    // classed areas keep the layer's transparency.
    EXPECT_EQ(rows[0].fill, QColor(1, 2, 3, 77));
    EXPECT_EQ(rows[0].stroke, QColor(1, 2, 3).darker(115)) << "a classed area's outline, as drawn";

    layer.features.kind = GeometryKind::Line;
    layer.style.renderer = 3;
    layer.style.stroke = Qt::green;
    rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].stroke, QColor(Qt::green));
    // A line has no area to fill, so its row carries a fully transparent fill.
    EXPECT_EQ(rows[0].fill.alpha(), 0);
    layer.style.renderer = 8;
    // An unknown renderer gives no rows at all, not a single default row.
    EXPECT_TRUE(map.legendEntries(layer).empty());
}

TEST(SpriteHelpers, PackColourAndConversion)
{
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(vesk::map::document::packColour(QColor(10, 20, 30, 255)), (vesk::map::engine::Rgba{10, 20, 30, 255}));
    // The factor applies to alpha only: 128 * 0.5 = 64. In the next check 200 * 3 = 600 is held at
    // 255 and does not wrap round.
    EXPECT_EQ(vesk::map::document::packColour(QColor(10, 20, 30, 128), 0.5), (vesk::map::engine::Rgba{10, 20, 30, 64}));
    EXPECT_EQ(vesk::map::document::packColour(QColor(10, 20, 30, 200), 3.0)[3], 255);
    // Starts from a premultiplied image on purpose: half-opaque red is stored there with red near
    // 128, so reading 255 below proves that the conversion was undone.
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixelColor(1, 0, QColor(255, 0, 0, 128));
    const auto sprite = vesk::map::document::toSpriteImage(image, 2.0, 0.25, 1.5);
    EXPECT_EQ(sprite.width, 2);
    // Two pixels of four bytes each make 8, so the second pixel starts at byte 4 with red and ends
    // at byte 7 with alpha.
    EXPECT_EQ(sprite.pixels.size(), 8u);
    EXPECT_EQ(sprite.pixels[4], 255) << "not premultiplied";
    EXPECT_EQ(sprite.pixels[7], 128);
    // An anchor beyond 1 is kept as given and not limited to the image, since a label may hang
    // clear of its point.
    EXPECT_EQ(sprite.anchorY, 1.5);
    EXPECT_EQ(sprite.sizeMode, 0);
}
