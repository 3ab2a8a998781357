// The 2D map canvas: view limits, wheel zoom about the pointer, tile zoom
// and scale, grid and scale-bar choices, and tiles of a fixture basemap
// served from 127.0.0.1 drawn where they belong.

#include "app/maps/MapCanvas.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

// Drives the canvas mostly without a window: view changes go through its setters, a wheel event is
// sent straight to it, and drawing goes into an image. A fixture builds a fresh canvas for each
// test, with its tile requests rerouted to a loopback server that colours every tile by the column
// in the request path. Rendering starts the fetches, so the drawing test renders once, waits for
// the tiles and renders again before it reads pixels.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace vesk::app::maps;
using vesk::test::LoopbackHttpServer;

namespace {

// Tiles coloured by column, so a pixel tells which column was drawn there.
QByteArray tilePng(int column)
{
    QImage image(256, 256, QImage::Format_RGB32);
    // Green rises by 30 per column, modulo 256: column 7 gives 210 and column 9 gives 14. Values
    // repeat only after 128 columns, far more than the 8 at zoom 3.
    image.fill(QColor(200, (column * 30) % 256, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class MapCanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("MapCanvas"));
        // Must come before the canvas is built, as the tests count on the default basemap and the
        // home view.
        QSettings().clear();
        server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request &request) {
            // ".../tile/{z}/{y}/{x}"
            LoopbackHttpServer::Response response;
            // The last path segment is the column; anything but a number there would make stoi
            // throw.
            const size_t slash = request.path.rfind('/');
            response.body = tilePng(std::stoi(request.path.substr(slash + 1))).toStdString();
            return response;
        });
        std::string root = server->url("");
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        services.hostRoutes.insert(QStringLiteral("basemap.nationalmap.gov"), QString::fromStdString(root));
        services.nowMs = [] { return qint64(0); };
        keys = std::make_unique<vesk::map::overlays::MapKeys>(services);
        google = std::make_unique<vesk::map::overlays::GoogleTiles>(*keys, services);
        canvas = std::make_unique<MapCanvas>(new vesk::map::overlays::TileFetcher(*keys, *google, services));
    }
    void TearDown() override
    {
        // The canvas goes first, while the server, the keys and the Google session it was built
        // over still exist.
        canvas.reset();
        server->stop();
    }

    // Paints synchronously without showing the widget. Whatever no tile covers stays black, so a
    // missing tile can't pass for a coloured one.
    QImage render(QSize size = QSize(800, 600))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        canvas->renderTo(painter, QSizeF(size));
        return image;
    }

    vesk::map::overlays::ProviderServices services;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<vesk::map::overlays::MapKeys> keys;
    std::unique_ptr<vesk::map::overlays::GoogleTiles> google;
    std::unique_ptr<MapCanvas> canvas;
};

TEST_F(MapCanvasTest, ViewLimitsAndHome)
{
    EXPECT_EQ(canvas->basemapId(), QStringLiteral("usgsTopoBase"));
    EXPECT_TRUE(canvas->isHome(canvas->centreLatitude(), canvas->centreLongitude(), canvas->zoom()));
    QSignalSpy view(canvas.get(), &MapCanvas::viewChanged);
    canvas->setZoom(25);
    EXPECT_EQ(canvas->zoom(), 20);
    canvas->setZoom(0);
    EXPECT_EQ(canvas->zoom(), 1);
    canvas->setZoom(2);
    // 2 - 3 would be -1, which is held at the lower limit of 1.
    canvas->zoomBy(-3);
    EXPECT_EQ(canvas->zoom(), 1);
    // Latitude is clamped to the Web Mercator limit, while longitude wraps: 190 - 360 = -170.
    canvas->setCentre(89, 190);
    EXPECT_DOUBLE_EQ(canvas->centreLatitude(), 85.05112878);
    EXPECT_DOUBLE_EQ(canvas->centreLongitude(), -170);
    // One signal for each of the three setZoom calls, the zoomBy and the setCentre, clamped or
    // not.
    EXPECT_EQ(view.size(), 5);
    EXPECT_TRUE(canvas->isHome(44.428, -110.5885, 11));
    // Being 0.0002° off in latitude is already enough not to be home.
    EXPECT_FALSE(canvas->isHome(44.4282, -110.5885, 11));

    QSignalSpy basemap(canvas.get(), &MapCanvas::basemapChanged);
    // Neither an unknown id nor the current one counts as a change.
    canvas->setBasemap(QStringLiteral("no-such-map"));
    canvas->setBasemap(QStringLiteral("usgsTopoBase"));
    EXPECT_EQ(basemap.size(), 0);
    canvas->setBasemap(QStringLiteral("tfOutdoors"));
    EXPECT_EQ(basemap.size(), 1);
}

TEST_F(MapCanvasTest, TileZoomAndScale)
{
    // usgsTopoBase goes to zoom 15.
    canvas->setZoom(18);
    EXPECT_EQ(canvas->tileZoom(), 15);
    // Three levels past the deepest tiles, each tile is drawn 2^3 = 8 times its size.
    EXPECT_DOUBLE_EQ(canvas->tileScale(), 8);
    canvas->setZoom(10.5);
    // 10.5 rounds up to 11, so the tiles are drawn smaller, at about 0.71 of their size.
    EXPECT_EQ(canvas->tileZoom(), 11);
    EXPECT_DOUBLE_EQ(canvas->tileScale(), std::pow(2.0, -0.5));
}

TEST_F(MapCanvasTest, OneWheelNotchZoomsHalfALevelAboutThePointer)
{
    canvas->resize(800, 600);
    const QSizeF size(800, 600);
    const QPointF pointer(600, 150);
    const QPointF before = canvas->screenToGeo(pointer.x(), pointer.y(), size);
    // An angle delta of 120 is one notch of a common mouse wheel. The pointer is well off centre,
    // so zooming about the centre instead would fail the checks below.
    QWheelEvent wheel(pointer, canvas->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.get(), &wheel);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 11.5);
    // The place stays under the pointer to within a fraction of a pixel
    // (the centre moves by the difference in degrees).
    const QPointF place = canvas->geoToScreen(before.x(), before.y(), size);
    EXPECT_NEAR(place.x(), pointer.x(), 0.05);
    // Latitude isn't linear in Mercator y as longitude is in x, hence the looser vertical
    // tolerance.
    EXPECT_NEAR(place.y(), pointer.y(), 0.5);
}

TEST_F(MapCanvasTest, ScaleBarAndUtmLabels)
{
    struct Case {
        double metresPerPixel;
        double metres;
        const char *label;
    };
    // The bar takes the largest 1, 2 or 5 times a power of ten that fits in 140 pixels. At 3 m per
    // pixel 140 pixels span 420 m, so 200 m is chosen; at 4 they span 560 m and 500 m fits.
    const Case cases[] = {{3.0, 200, "200 m"}, {4.0, 500, "500 m"}, {7.5, 1000, "1 km"},
                          {15, 2000, "2 km"},  {0.5, 50, "50 m"},   {40000, 5000000, "5e+03 km"}};
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(MapCanvas::scaleBarMetres(c.metresPerPixel), c.metres) << c.metresPerPixel;
        EXPECT_EQ(MapCanvas::distanceLabel(c.metres), QString::fromLatin1(c.label));
        const double bar = c.metres / c.metresPerPixel;
        // The widest gap between steps is from 2 to 5, so a bar is always longer than 140 × 2/5 =
        // 56 pixels.
        EXPECT_GT(bar, 56);
        EXPECT_LE(bar, 140);
    }
    EXPECT_EQ(MapCanvas::scaleBarMetres(0), 0);

    // At zoom 1 near 44° the bar stands for 5,000 km.
    canvas->setCentre(44, 0);
    canvas->setZoom(1);
    // About 156,543 × cos 44° / 2 = 56,300 m per pixel, so 140 pixels span some 7,900 km and 5,000
    // km is the largest step that fits.
    EXPECT_DOUBLE_EQ(MapCanvas::scaleBarMetres(canvas->metresPerPixel()), 5000000);

    canvas->setCentre(50, 2);
    canvas->setZoom(14);
    // Longitude 2 lies in zone 31, which runs from 0° to 6°, and latitude 50 in band U, from 48°
    // to 56°.
    EXPECT_EQ(canvas->utmLabel(QSizeF(800, 600)), QStringLiteral("UTM 31U  ·  1 km grid"));
    canvas->setCentre(84.5, 2);
    // UTM ends at 84° north, so there is no label beyond it.
    EXPECT_TRUE(canvas->utmLabel(QSizeF(800, 600)).isEmpty());
    // Across the equator the northings span the false northing: no grid at fine steps.
    canvas->setCentre(0.0, 2);
    canvas->setZoom(13);
    EXPECT_TRUE(canvas->utmLabel(QSizeF(800, 600)).isEmpty());
    EXPECT_DOUBLE_EQ(MapCanvas::graticuleStep(1), 30);
    EXPECT_DOUBLE_EQ(MapCanvas::graticuleStep(100), 1);
    EXPECT_DOUBLE_EQ(MapCanvas::graticuleStep(1e6), 0.001);
}

TEST_F(MapCanvasTest, DrawsServedTilesAcrossTheAntimeridian)
{
    canvas->setGraticuleVisible(false);
    canvas->setUtmGridVisible(false);
    canvas->setCentre(10, 179.9);
    canvas->setZoom(3);
    QSignalSpy activity(canvas.get(), &MapCanvas::tileActivity);
    // This first pass only sets the fetches going; its image is dropped.
    render();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return canvas->fetcher()->pending() == 0 && server->requestCount() > 0; }, 10000));
    EXPECT_FALSE(activity.isEmpty());
    std::set<std::string> columns;
    for (const auto &request : server->requests())
        columns.insert(request.path.substr(request.path.rfind('/') + 1));
    EXPECT_TRUE(columns.count("0")) << "east of the antimeridian";
    EXPECT_TRUE(columns.count("7")) << "west of the antimeridian";
    const QImage image = render();
    // The centre sits on the antimeridian: column 7 to its left, column 0 to its right.
    EXPECT_EQ(image.pixelColor(300, 250), QColor(200, (7 * 30) % 256, 40));
    // At zoom 3 the world is 2,048 pixels wide, so 0.1° is about half a pixel and the antimeridian
    // falls at x = 400.6 of 800.
    EXPECT_EQ(image.pixelColor(500, 250), QColor(200, 0, 40));

    // A heading marker points its arrow along the heading.
    canvas->setMarker(CanvasMarker{10, 179.9, 90.0, false, QString()});
    const QImage marked = render();
    const QColor arrow = marked.pixelColor(400 + 15, 300);
    // The column 0 tile under this point has red 200 and green 0, so bare tile passes neither
    // check. Heading 90 points right, which leaves the point 15 pixels above the centre off the
    // arrow.
    EXPECT_GT(arrow.red(), 200);
    EXPECT_LT(std::abs(arrow.green() - 0x87), 30);
    EXPECT_NE(marked.pixelColor(400, 300 - 15), arrow);
}

} // namespace
