// The county and provincial lines' data file as the build makes it, read
// by GDAL's ogrinfo: every US county of the Census Bureau's boundaries and
// the Canadian provinces and territories, a county found by its "County"
// name with its bounds; the overlay reads the same county and draws it at
// its place.

#include "app/reference/CountyOverlays.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EventLoopWait.h"

#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

using vesk::app::reference::CountyOverlays;
using vesk::app::reference::CountyShape;
using vesk::app::reference::OverlayHooks;
using vesk::gis::document::LiveLine;

namespace {

std::filesystem::path builtFile() { return vesk::test::buildDir() / "app" / "data" / "boundaries.geojson"; }

// ogrinfo's output for the arguments, before the file name.
QString ogrinfo(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("ogrinfo"),
            QStringList{QStringLiteral("-ro")} + arguments << QString::fromStdString(builtFile().string()));
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The "name (Type) = value" lines of ogrinfo's first feature.
std::map<QString, QString> firstRow(const QString &output)
{
    std::map<QString, QString> row;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const auto eq = t.indexOf(QStringLiteral(" = "));
        const auto paren = t.indexOf(QLatin1Char('('));
        if (eq < 0 || paren < 0 || paren > eq || row.count(t.left(paren).trimmed()))
            continue;
        row[t.left(paren).trimmed()] = t.mid(eq + 3);
    }
    return row;
}

double number(const QString &text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    return ok ? v : std::nan("");
}

#define REQUIRE_BUILT_FILE()                                                                                                     \
    VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");                                                                                 \
    VESK_REQUIRE_TOOL(std::filesystem::exists(builtFile()),                                                                      \
                      "boundaries.geojson (made from data/counties-package and the Debian package gmt-dcw)")

// Teton County, Wyoming, as the Census Bureau's 1:10,000,000 boundaries
// draw it.
constexpr double kTetonWest = -111.0548, kTetonSouth = 43.2355, kTetonEast = -110.0498, kTetonNorth = 44.6659;

} // namespace

TEST(BoundariesReference, OgrinfoReadsCountiesAndProvinces)
{
    REQUIRE_BUILT_FILE();
    const QString summary = ogrinfo({QStringLiteral("-so"), QStringLiteral("-al")});
    // 3,231 counties and county equivalents (one of them has no area at
    // this scale and is left out) and 13 provinces and territories.
    EXPECT_TRUE(summary.contains(QStringLiteral("Feature Count: 3243"))) << summary.toStdString();

    const auto count = [](const QString &where) {
        return number(
            firstRow(ogrinfo({QStringLiteral("-q"), QStringLiteral("-dialect"), QStringLiteral("SQLite"), QStringLiteral("-sql"),
                              QStringLiteral("SELECT COUNT(*) AS n FROM boundaries WHERE ") + where}))[QStringLiteral("n")]);
    };
    EXPECT_EQ(count(QStringLiteral("Code LIKE 'CA%'")), 13);
    EXPECT_EQ(count(QStringLiteral("County IN ('Quebec', 'Nunavut', 'British Columbia')")), 3);
    EXPECT_EQ(count(QStringLiteral("County LIKE 'Teton, %'")), 3); // Idaho, Montana, Wyoming

    const auto teton =
        firstRow(ogrinfo({QStringLiteral("-q"), QStringLiteral("-dialect"), QStringLiteral("SQLite"), QStringLiteral("-sql"),
                          QStringLiteral("SELECT County, ST_MinX(geometry) AS w, ST_MinY(geometry) AS s, ST_MaxX(geometry) AS e, "
                                         "ST_MaxY(geometry) AS n FROM boundaries WHERE County = 'Teton, Wyoming'")}));
    ASSERT_EQ(teton.count(QStringLiteral("County")), 1u) << "no Teton, Wyoming";
    EXPECT_EQ(teton.at(QStringLiteral("County")), QStringLiteral("Teton, Wyoming"));
    EXPECT_NEAR(number(teton.at(QStringLiteral("w"))), kTetonWest, 1e-3);
    EXPECT_NEAR(number(teton.at(QStringLiteral("s"))), kTetonSouth, 1e-3);
    EXPECT_NEAR(number(teton.at(QStringLiteral("e"))), kTetonEast, 1e-3);
    EXPECT_NEAR(number(teton.at(QStringLiteral("n"))), kTetonNorth, 1e-3);
}

TEST(BoundariesReference, OverlayDrawsACountyAtItsPlace)
{
    REQUIRE_BUILT_FILE();
    // Over Jackson Hole at zoom 9, the view a few tens of kilometres wide.
    const double lat = 43.9, lon = -110.6, mpp = std::cos(lat * 3.14159265358979 / 180.0) * 156543.03392 / 512.0;
    std::map<QString, std::vector<LiveLine>> layers;
    OverlayHooks hooks;
    hooks.metresPerPixel = [mpp] { return mpp; };
    hooks.target = [lat, lon] { return std::pair{lat, lon}; };
    hooks.groundBox = [lat, lon]() -> std::optional<vesk::base::GeoBox> {
        return vesk::base::GeoBox{lat - 0.3, lon - 0.4, lat + 0.3, lon + 0.4};
    };
    hooks.setLivePoints = [](const QString &, const std::vector<vesk::gis::document::LivePoint> &, bool, double, int, bool) {};
    hooks.setLiveLines = [&layers](const QString &name, const std::vector<LiveLine> &lines, const QColor &, double, bool) {
        layers[name] = lines;
    };
    hooks.removeLiveLayer = [&layers](const QString &name) { layers.erase(name); };
    CountyOverlays overlay(hooks, QString::fromStdString(builtFile().string()), nullptr);
    overlay.setEnabled(true);
    // The file is read on a worker; the lines come when it is read.
    ASSERT_TRUE(vesk::test::waitUntil([&overlay] { return !overlay.isLoading(); }, 30000));
    ASSERT_TRUE(overlay.isEnabled());

    // The county as read, before and after its shared borders went to its
    // neighbours met earlier in the file.
    const CountyShape *teton = nullptr;
    for (const CountyShape &county : overlay.counties())
        if (county.name == QStringLiteral("Teton, Wyoming"))
            teton = &county;
    ASSERT_NE(teton, nullptr);
    EXPECT_NEAR(teton->minLon, kTetonWest, 1e-3);
    EXPECT_NEAR(teton->minLat, kTetonSouth, 1e-3);
    EXPECT_NEAR(teton->maxLon, kTetonEast, 1e-3);
    EXPECT_NEAR(teton->maxLat, kTetonNorth, 1e-3);

    const auto drawn = layers.find(QStringLiteral("County / Provincial lines"));
    ASSERT_NE(drawn, layers.end());
    bool found = false;
    for (const LiveLine &line : drawn->second)
        if (line.label == QStringLiteral("Teton, Wyoming")) {
            found = true;
            EXPECT_FALSE(line.paths.empty());
            for (const auto &dash : line.paths)
                for (const auto &[x, y] : dash) {
                    EXPECT_GE(x, kTetonWest - 1e-6);
                    EXPECT_LE(x, kTetonEast + 1e-6);
                    EXPECT_GE(y, kTetonSouth - 1e-6);
                    EXPECT_LE(y, kTetonNorth + 1e-6);
                }
        }
    EXPECT_TRUE(found) << "Teton, Wyoming is not drawn over Jackson Hole";
}
