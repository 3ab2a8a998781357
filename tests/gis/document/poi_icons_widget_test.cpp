// The shipped pictogram file: every icon the overlays name draws, the kind
// lookup, and programs with numbers far outside the box.

#include "gis/document/VectorIcons.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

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
    for (const char *kind : {"peak", "pass", "trailhead", "spring", "waterfall", "ford", "dam", "shelter", "rescue",
                             "lookout", "sos", "helipad", "airstrip", "cave", "fishing", "boat_launch", "marina",
                             "parking", "park"})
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
