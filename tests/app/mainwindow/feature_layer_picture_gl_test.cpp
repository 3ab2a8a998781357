// A GIS layer added from a file over an offline map: once the map is idle
// its features are drawn sharp at once (never as a blurred cloud scaled up
// from a coarse tile), each polygon filled and the ground beside it not.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "gis/document/GisLayer.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/SilentPort.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>
#include "tests/support/DataFileWait.h"

using vesk::app::globe::GlobeView;

using namespace vesk::app::mainwindow;
using namespace vesk::gis::document;

namespace {

constexpr QRgb kGround = qRgb(90, 90, 90);

using vesk::test::SilentPort;

// Three squares of 0.1° (11 km) on the equator's side, 11 km apart.
struct Square {
    double west, south, east, north;
};
constexpr Square kSquares[] = {{19.75, 9.95, 19.85, 10.05}, {19.95, 9.95, 20.05, 10.05}, {20.15, 9.95, 20.25, 10.05}};

// The squares as a GeoPackage written by GDAL from GeoJSON; empty when
// ogr2ogr is missing or fails.
QString writeSquaresGeoPackage(const std::filesystem::path &dir)
{
    QString features;
    for (const Square &s : kSquares) {
        if (!features.isEmpty())
            features += QLatin1Char(',');
        features += QStringLiteral("{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\","
                                   "\"coordinates\":[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}}")
                        .arg(s.west)
                        .arg(s.south)
                        .arg(s.east)
                        .arg(s.north);
    }
    const QString json = QString::fromStdString((dir / "squares.geojson").string());
    QFile file(json);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("{\"type\":\"FeatureCollection\",\"features\":[%1]}").arg(features).toUtf8());
    file.close();
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (tool.isEmpty())
        return {};
    const QString out = QString::fromStdString((dir / "squares.gpkg").string());
    QProcess gdal;
    gdal.start(tool, {QStringLiteral("-f"), QStringLiteral("GPKG"), out, json});
    if (!gdal.waitForFinished(60000) || gdal.exitCode() != 0)
        return {};
    return out;
}

// How far (km) the point lies outside the square; negative inside.
double kmOutside(const Square &s, double lat, double lon)
{
    const double kmPerDegree = 111.2;
    const double dx = std::max({s.west - lon, lon - s.east, -std::min(lon - s.west, s.east - lon)}) * kmPerDegree *
                      std::cos(lat * M_PI / 180.0);
    const double dy = std::max({s.south - lat, lat - s.north, -std::min(lat - s.south, s.north - lat)}) * kmPerDegree;
    if (dx <= 0 && dy <= 0)
        return std::max(dx, dy);
    return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

struct Verdict {
    int insideFilled[3] = {0, 0, 0};
    int insideTotal[3] = {0, 0, 0};
    int besideFilled[3] = {0, 0, 0};
    int besideTotal[3] = {0, 0, 0};
    bool sharp() const
    {
        for (int i = 0; i < 3; ++i)
            if (insideTotal[i] < 4 || besideTotal[i] < 4 || insideFilled[i] != insideTotal[i] || besideFilled[i] != 0)
                return false;
        return true;
    }
    std::string text() const
    {
        std::string t;
        for (int i = 0; i < 3; ++i)
            t += "square " + std::to_string(i) + ": inside " + std::to_string(insideFilled[i]) + "/" +
                 std::to_string(insideTotal[i]) + " filled, 2 km beside " + std::to_string(besideFilled[i]) + "/" +
                 std::to_string(besideTotal[i]) + " filled; ";
        return t;
    }
};

// Where each pixel of a view looking straight down lies: an affine map
// fitted to three picked pixels (the view spans tens of kilometres, where
// the Earth's curve is far below a pixel). Empty when a pick misses or a
// fourth pick disagrees with the fit by more than 100 m.
struct GroundMap {
    double lat0 = 0, lon0 = 0, latPerX = 0, latPerY = 0, lonPerX = 0, lonPerY = 0;
    vesk::map::engine::GeoPoint at(double x, double y) const
    {
        vesk::map::engine::GeoPoint p;
        p.lat = lat0 + latPerX * x + latPerY * y;
        p.lon = lon0 + lonPerX * x + lonPerY * y;
        return p;
    }
};

std::optional<GroundMap> groundMap(GlobeView &globe)
{
    const double w = globe.width(), h = globe.height();
    const auto o = globe.engine()->pick(0.25 * w, 0.25 * h);
    const auto right = globe.engine()->pick(0.75 * w, 0.25 * h);
    const auto down = globe.engine()->pick(0.25 * w, 0.75 * h);
    const auto check = globe.engine()->pick(0.75 * w, 0.75 * h);
    if (!o || !right || !down || !check)
        return std::nullopt;
    GroundMap m;
    m.latPerX = (right->lat - o->lat) / (0.5 * w);
    m.lonPerX = (right->lon - o->lon) / (0.5 * w);
    m.latPerY = (down->lat - o->lat) / (0.5 * h);
    m.lonPerY = (down->lon - o->lon) / (0.5 * h);
    m.lat0 = o->lat - m.latPerX * 0.25 * w - m.latPerY * 0.25 * h;
    m.lon0 = o->lon - m.lonPerX * 0.25 * w - m.lonPerY * 0.25 * h;
    const vesk::map::engine::GeoPoint fitted = m.at(0.75 * w, 0.75 * h);
    if (std::abs(fitted.lat - check->lat) * 111.2 > 0.1 || std::abs(fitted.lon - check->lon) * 111.2 > 0.1)
        return std::nullopt;
    return m;
}

// Each sampled pixel 1 km or more inside a square must show the fill over
// the ground; each one 2 to 3 km outside must show the bare ground.
Verdict judge(GlobeView &globe, const QColor &fill, const GroundMap &map)
{
    const QImage frame = globe.grabFramebuffer();
    const double a = fill.alphaF();
    const auto filledOver = [&](QRgb p, QRgb ground) {
        const auto near = [&](int got, int under, int paint) { return std::abs(got - (under + a * (paint - under))) <= 28; };
        return near(qRed(p), qRed(ground), fill.red()) && near(qGreen(p), qGreen(ground), fill.green()) &&
               near(qBlue(p), qBlue(ground), fill.blue());
    };
    Verdict v;
    for (int y = 4; y < frame.height() - 4; y += 6)
        for (int x = 4; x < frame.width() - 4; x += 6) {
            const vesk::map::engine::GeoPoint at = map.at(x, y);
            const QRgb p = frame.pixel(x, y);
            for (int i = 0; i < 3; ++i) {
                const double out = kmOutside(kSquares[i], at.lat, at.lon);
                if (out <= -1.0) {
                    ++v.insideTotal[i];
                    v.insideFilled[i] += filledOver(p, kGround) ? 1 : 0;
                } else if (out >= 2.0 && out <= 3.0) {
                    ++v.besideTotal[i];
                    // Not the fill: the ground's grey, red and blue alike.
                    v.besideFilled[i] += std::abs(qRed(p) - qBlue(p)) > 20 ? 1 : 0;
                }
            }
        }
    return v;
}

TEST(FeatureLayerPicture, ThreePolygonsAreSharpWithinTwoSecondsOfAnIdleMap)
{
    // The online terrain and vector tiles on a port that never answers, as
    // on a machine whose network swallows every request.
    const SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(silent.port());
    qputenv("VESK_TERRAIN_URL", base + "/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", base + "/planet");
    const auto dir = vesk::test::makeTempDir("features-over-archive");
    const QString gpkg = writeSquaresGeoPackage(dir);
    ASSERT_FALSE(gpkg.isEmpty()) << "ogr2ogr is missing or failed (scripts/packages.txt lists gdal-bin)";
    const auto archive = dir / "ground.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(archive, 2, kGround), "");

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    GlobeView &globe = *window.globe();
    ASSERT_TRUE(window.openMapArchiveFile(QString::fromStdString(archive.string())));
    // Straight down near the squares; framing the layer keeps the pitch.
    globe.setView(10, 20, 80000, 0, -90);
    QElapsedTimer clock;
    clock.start();
    // The first terrain requests wait out their time-out; then the map
    // settles on what it has.
    while (!(globe.glReady() && window.isMapSettled()) && clock.elapsed() < 150000)
        QTest::qWait(20);
    ASSERT_TRUE(window.isMapSettled());

    ASSERT_TRUE(vesk::test::addDataFileAndWait(*window.workbench(), gpkg));
    const vesk::gis::document::GisLayer *layer = window.workbench()->document()->layers().back();
    const QColor fill = layer->style.fill;
    ASSERT_GT(fill.alpha(), 40);

    // The camera flies to the layer; the map is idle once it stops.
    const auto cameraNow = [&] {
        const vesk::map::engine::Camera c = globe.engine()->camera();
        return std::vector<double>{c.target.lat, c.target.lon, c.range, c.heading, c.pitch};
    };
    clock.restart();
    std::vector<double> last = cameraNow();
    qint64 stillSince = 0;
    while (clock.elapsed() - stillSince < 300 && clock.elapsed() < 60000) {
        QTest::qWait(20);
        const std::vector<double> now = cameraNow();
        if (now != last) {
            last = now;
            stillSince = clock.elapsed();
        }
    }
    const std::optional<GroundMap> map = groundMap(globe);
    ASSERT_TRUE(map) << "the view does not look straight down on the layer";
    clock.restart();
    Verdict verdict = judge(globe, fill, *map);
    int blurred = 0;
    while (!verdict.sharp() && clock.elapsed() < 2000) {
        for (int i = 0; i < 3; ++i)
            blurred += verdict.besideFilled[i];
        QTest::qWait(100);
        verdict = judge(globe, fill, *map);
    }
    EXPECT_TRUE(verdict.sharp()) << verdict.text() << " after " << clock.elapsed() << " ms";
    EXPECT_EQ(blurred, 0) << "fill drawn beside the squares while they loaded";

    // And it stays so once everything has loaded.
    clock.restart();
    while (!window.isMapSettled() && clock.elapsed() < 60000)
        QTest::qWait(20);
    EXPECT_TRUE(window.isMapSettled());
    verdict = judge(globe, fill, *map);
    EXPECT_TRUE(verdict.sharp()) << verdict.text();
}

} // namespace
