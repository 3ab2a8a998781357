// The on-map legend of a styled layer in picture mode: a GeoJSON file
// opened, classified and drawn on the globe in its class colours, and the
// legend box listing one swatch per class in the same colours.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Nine points on a 3 × 3 grid; "kind" cycles through three values and
// "count" runs 1 … 9, so every class has points spread over the area.
// Numbers are written without the test's locale.
std::string sitesGeoJson()
{
    const char *kinds[] = {"camp", "hut", "spring"};
    std::string features;
    for (int i = 0; i < 9; ++i) {
        const double lon = -110.7 + 0.06 * (i % 3);
        const double lat = 43.60 + 0.05 * (i / 3);
        if (i)
            features += ",";
        features += std::string(R"({"type":"Feature","properties":{"kind":")") + kinds[(i + i / 3) % 3] + R"(","count":)" +
                    std::to_string(i + 1) + R"(},"geometry":{"type":"Point","coordinates":[)" +
                    QByteArray::number(lon, 'f', 6).toStdString() + "," + QByteArray::number(lat, 'f', 6).toStdString() + "]}}";
    }
    return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}

QImage shoot(const fs::path &home, const std::string &name, const std::vector<std::string> &extra)
{
    std::vector<std::string> args{"--shot", name,      "--shot-size", "900x700", "--shot-delay",
                                  "0",      "--panel", "none",        "--open",  "sites.geojson"};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return QImage(QString::fromStdString((home / name).string())).convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The box of the pixels that differ between the two pictures in their
// lower-left part, where the map's legend sits. The status bar (the bottom
// 28 pixels) is left out: what its line says depends on when each run
// settled.
QRect differences(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = a.height() / 3; y < a.height() - 28; ++y)
        for (int x = 0; x < a.width() / 2; ++x)
            if (!near(a.pixel(x, y), b.pixel(x, y), 24))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The colours of the swatches down the legend's swatch column: the middle
// pixel of every run of coloured (saturated) pixels.
std::vector<QRgb> swatchColours(const QImage &picture, const QRect &legend)
{
    std::vector<QRgb> colours;
    const int x = legend.left() + 17;
    int runStart = -1;
    for (int y = legend.top(); y <= legend.bottom() + 1; ++y) {
        const bool coloured =
            y <= legend.bottom() && QColor(picture.pixel(x, y)).hsvSaturation() > 80 && QColor(picture.pixel(x, y)).value() > 40;
        if (coloured && runStart < 0)
            runStart = y;
        if (!coloured && runStart >= 0) {
            if (y - runStart >= 3)
                colours.push_back(picture.pixel(x, (runStart + y - 1) / 2));
            runStart = -1;
        }
    }
    return colours;
}

// Pixels of the picture outside `skip` within `tolerance` of the colour.
int pixelsLike(const QImage &picture, QRgb colour, const QRect &skip, int tolerance)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!skip.contains(x, y) && near(picture.pixel(x, y), colour, tolerance))
                ++count;
    return count;
}

void checkLegendOfClasses(const std::string &symbolise, std::size_t fewestClasses, std::size_t mostClasses)
{
    SCOPED_TRACE(symbolise);
    const fs::path home = vesk::test::freshProgramHome();
    vesk::test::writeFile(home / "sites.geojson", sitesGeoJson());
    const QImage bare = shoot(home, "bare.png", {"--symbolise", symbolise});
    const QImage legend = shoot(home, "legend.png", {"--symbolise", symbolise, "--legend"});
    ASSERT_FALSE(bare.isNull());
    ASSERT_EQ(legend.size(), bare.size());

    // The legend box is the one place the two pictures differ, in the
    // lower-left part of the window, and it is drawn in its own background.
    const QRect box = differences(bare, legend);
    ASSERT_FALSE(box.isEmpty()) << "no legend drawn";
    EXPECT_LT(box.width(), 172);
    EXPECT_GT(box.height(), 40);
    EXPECT_TRUE(near(legend.pixel(box.right() - 4, box.center().y()), qRgb(0x17, 0x1b, 0x1f), 2));

    const std::vector<QRgb> classes = swatchColours(legend, box);
    ASSERT_GE(classes.size(), fewestClasses);
    EXPECT_LE(classes.size(), mostClasses);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "class " << i << " " << QColor(classes[i]).name().toStdString());
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(near(classes[i], classes[j], 6)) << "each class has its own colour";
        // The layer is drawn on the globe in the colour its legend row shows.
        EXPECT_GE(pixelsLike(bare, classes[i], box, 14), 4);
    }
}

} // namespace

TEST(MapLegendE2E, CategoriesAreDrawnAndListedInTheirColours) { checkLegendOfClasses("categories:kind", 3, 3); }

TEST(MapLegendE2E, GraduatedClassesAreDrawnAndListedInTheirColours) { checkLegendOfClasses("graduated:count", 3, 9); }
