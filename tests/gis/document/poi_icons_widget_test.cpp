// The shipped pictogram file: every icon the overlays name draws, the kind
// lookup, and programs with numbers far outside the box.

#include "gis/document/VectorIcons.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QPoint>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

using namespace vesk::gis::document;

namespace {

int paintedPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

} // namespace

TEST(PoiIcons, ShippedCatalogueDrawsEveryKindAndWaterClass)
{
    const IconCatalogue &catalogue = iconPrograms();
    ASSERT_FALSE(catalogue.isEmpty()) << "data/poi-icons.json is read";
    for (const char *kind : {"peak", "pass", "trailhead", "spring", "waterfall", "ford", "dam", "shelter", "rescue", "lookout",
                             "sos", "helipad", "airstrip", "cave", "fishing", "boat_launch", "marina", "parking", "park"})
        EXPECT_EQ(poiIconId(kind), QStringLiteral("kq-ico-") + kind);
    for (const char *cls : {"ocean", "sea", "gulf", "bay", "strait", "channel", "river", "sound", "water", "reef", "fjord",
                            "inlet", "lagoon", "undersea"})
        EXPECT_TRUE(catalogue.contains(QStringLiteral("kq-ico-sea-") + cls)) << cls;
    EXPECT_TRUE(poiIconId("").isEmpty());
    EXPECT_TRUE(poiIconId("no such kind").isEmpty());
    EXPECT_TRUE(poiIconId("Peak").isEmpty()) << "ids match case-sensitively";
    for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
        const QImage image = paintVectorIcon(it.key(), 0.5);
        ASSERT_EQ(image.size(), QSize(22, 22)) << it.key().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_GT(paintedPixels(image), 22 * 22 / 2) << it.key().toStdString();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corners stay clear: " << it.key().toStdString();
        // White marks inside the disc: the pictogram itself.
        const QImage big = paintVectorIcon(it.key(), 2.0);
        int white = 0;
        for (int y = 16; y < 72; ++y)
            for (int x = 16; x < 72; ++x) {
                const QRgb p = big.pixel(x, y);
                white += qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
            }
        EXPECT_GT(white, 40) << it.key().toStdString();
    }
}

TEST(PoiIcons, HugeNumbersDrawQuicklyWithinTheBox)
{
    const auto dir = vesk::test::makeTempDir("icons");
    vesk::test::writeFile(dir / "poi-icons.json", R"({"box": 44, "icons": {"x": {"color": "red", "ops": [
        {"op": "stroke", "lineWidth": 1e300, "path": [{"op": "move", "x": -1e308, "y": 1e308},
            {"op": "cubic", "x1": 1e308, "y1": -1e308, "x2": 5e307, "y2": 1e200, "x": 22, "y": 22},
            {"op": "arc", "cx": 1e300, "cy": 1e300, "r": 1e300, "from": -1e300, "to": 1e300}]},
        {"op": "fill", "path": [{"op": "circle", "cx": 22, "cy": 22, "r": 1e308}]},
        {"op": "text", "text": "W", "x": 22, "y": 22, "size": 1e12, "bold": true}]}}})");
    const IconCatalogue catalogue = readIconFile(QString::fromStdString((dir / "poi-icons.json").string()));
    ASSERT_TRUE(catalogue.contains("x"));
    QElapsedTimer timer;
    timer.start();
    const QImage image = paintIconProgram(catalogue.value("x"), 1.0);
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_EQ(image.size(), QSize(44, 44));
    EXPECT_GT(paintedPixels(image), 0) << "the circle held to the box still fills it";
}

// A stroke's ends and corners take the shape its program names; any other
// name (and a name in another case) draws them round.
TEST(PoiIcons, StrokeEndsAndCornersFollowTheirNames)
{
    struct Shape {
        int width;
        const char *path;
        QPoint body;   // on the stroke whatever its ends and corners
        QPoint first;  // reached by the square end and the mitre point only
        QPoint second; // reached by those and the round shape too
    };
    // A level line from (10, 22) to (34, 22), 8 wide: only a flat end stops
    // short of (8, 21), only a square one reaches the corner (6, 18).
    // A right-angled corner at (22, 14), 6 wide: only a mitre's point
    // reaches (21, 10); a round corner reaches (21, 11), a bevel does not.
    const std::map<std::string, Shape> shapes = {
        {"lineCap", {8, R"([{"op": "move", "x": 10, "y": 22}, {"op": "line", "x": 34, "y": 22}])", {22, 22}, {6, 18}, {8, 21}}},
        {"lineJoin",
         {6,
          R"([{"op": "move", "x": 6, "y": 30}, {"op": "line", "x": 22, "y": 14}, {"op": "line", "x": 38, "y": 30}])",
          {14, 22},
          {21, 10},
          {21, 11}}},
    };
    struct Case {
        const char *key;
        const char *name;
        bool first;
        bool second;
    };
    const Case cases[] = {
        {"lineCap", "butt", false, false},   {"lineCap", "square", true, true},  {"lineCap", "round", false, true},
        {"lineCap", "Butt", false, true},    {"lineCap", "", false, true},       {"lineJoin", "miter", true, true},
        {"lineJoin", "bevel", false, false}, {"lineJoin", "round", false, true}, {"lineJoin", "Miter", false, true},
        {"lineJoin", "", false, true},
    };
    for (const Case &c : cases) {
        const Shape &shape = shapes.at(c.key);
        const QByteArray ops = QStringLiteral(R"([{"op": "stroke", "color": "#000000", "lineWidth": %1, "%2": "%3",
            "path": %4}])")
                                   .arg(shape.width)
                                   .arg(QString::fromLatin1(c.key), QString::fromLatin1(c.name), QString::fromLatin1(shape.path))
                                   .toUtf8();
        const QImage image = paintIconProgram(IconProgram{QStringLiteral("#000000"), QJsonDocument::fromJson(ops).array()}, 1.0);
        const std::string label = std::string(c.key) + " \"" + c.name + "\"";
        ASSERT_EQ(image.size(), QSize(44, 44)) << label;
        EXPECT_GT(qAlpha(image.pixel(shape.body)), 128) << label;
        for (const auto &[probe, painted] : {std::pair{shape.first, c.first}, std::pair{shape.second, c.second}}) {
            if (painted)
                EXPECT_GT(qAlpha(image.pixel(probe)), 128) << label << " at " << probe.x() << "," << probe.y();
            else
                EXPECT_LT(qAlpha(image.pixel(probe)), 64) << label << " at " << probe.x() << "," << probe.y();
        }
    }
}
