// The 2D map canvas on a real OpenGL context: its description, and tiles of
// a keyed basemap served from 127.0.0.1 drawn in the frame.

#include "app/maps/MapCanvas.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesk::app::maps;
using vesk::test::LoopbackHttpServer;

namespace {

// Opens a canvas in a window of its own, with requests for one tile host rerouted to a loopback
// server that answers each of them with the same one-colour PNG. Once the GL context has reported
// itself and the tiles are in, the test compares the canvas description with that report. It then
// looks for the key in the first request and for the tile colour in the framebuffer.
TEST(MapCanvasGl, DrawsAKeyedBasemapFromAStandIn)
{
    QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("MapCanvasGl"));
    QSettings().clear();
    const std::string png = vesk::test::solidPngTile(qRgb(20, 40, 220));
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = png;
        return response;
    });
    std::string root = server.url("");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    vesk::map::overlays::ProviderServices services;
    services.hostRoutes.insert(QStringLiteral("api.maptiler.com"), QString::fromStdString(root));
    services.nowMs = [] { return qint64(0); };
    vesk::map::overlays::MapKeys keys(services);
    vesk::map::overlays::GoogleTiles google(keys, services);
    ASSERT_TRUE(keys.setKey(QStringLiteral("maptiler"), QStringLiteral("mtGlKey")));

    MapCanvas canvas(new vesk::map::overlays::TileFetcher(keys, google, services));
    QSignalSpy context(&canvas, &MapCanvas::contextReady);
    // Grid lines drawn over the tiles could change the pixel compared at the end.
    canvas.setGraticuleVisible(false);
    canvas.setUtmGridVisible(false);
    canvas.setBasemap(QStringLiteral("maptilerSatellite"));
    canvas.resize(480, 360);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QElapsedTimer clock;
    clock.start();
    // Nothing is pending before the first fetch either, so an empty queue counts only once a
    // request has reached the server. The loop gives up after 15 seconds and leaves the asserts to
    // report.
    while (clock.elapsed() < 15000 && (context.isEmpty() || server.requestCount() == 0 || canvas.fetcher()->pending() > 0))
        QTest::qWait(10);
    ASSERT_EQ(context.size(), 1);
    EXPECT_TRUE(context[0][0].toString().startsWith(QStringLiteral("OpenGL "))) << context[0][0].toString().toStdString();
    EXPECT_EQ(canvas.description(), context[0][0].toString());
    EXPECT_NE(server.requests()[0].target.find("key=mtGlKey"), std::string::npos) << server.requests()[0].target;
    // A few more turns of the event loop let the last tiles be painted.
    QTest::qWait(50);
    const QImage frame = canvas.grabFramebuffer();
    const QColor pixel = frame.pixelColor(60, 60);
    EXPECT_EQ(pixel, QColor(20, 40, 220)) << pixel.name().toStdString();
}

} // namespace
