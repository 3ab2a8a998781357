// Map-service layers added through the workbench are drawn on a real globe
// from their services (a {z}/{x}/{y} template and a WMS on 127.0.0.1), and
// stop being asked for once removed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSurfaceFormat>
#include <QTest>

#include <atomic>
#include <memory>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

using vesk::test::LoopbackHttpServer;

namespace {

// Waiting in short steps keeps the event loop running, which the globe needs in order to draw and
// to send requests. The condition is tested once more at the end, so one that comes true during
// the last step still counts.
bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QTest::qWait(20);
    return condition();
}

// A grey one-tile archive, so the basemap needs no network.
QString localBasemap()
{
    const auto path = vesk::test::makeTempDir("web-basemap") / "grey.pmtiles";
    vesk::style::PmTilesWriter writer;
    // EXPECT is used because the ASSERT forms need a function that returns nothing.
    EXPECT_TRUE(writer.open(path, vesk::test::worldArchiveOptions(2, 0, 0)).ok());
    const std::string png = vesk::test::solidPngTile(qRgb(90, 90, 90));
    EXPECT_TRUE(writer.addTile(0, 0, 0, png));
    EXPECT_TRUE(writer.finish().value());
    return QString::fromStdString(path.string());
}

struct WebLayersGl : vesk::test::workbench::WorkbenchTest {
    WebLayersGl() : WorkbenchTest(true) {}

    std::unique_ptr<LoopbackHttpServer> server;

    static void SetUpTestSuite()
    {
        // The default format has to be set before a GL widget exists, so this is done for the
        // whole suite, ahead of the first fixture.
        QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat());
        qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
        qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
        qputenv("VESK_ENGINE_CACHE", "off");
    }
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Static, so the server's handler can use it without a capture and it outlives the server.
        static const std::string png = vesk::test::solidPngTile(qRgb(200, 30, 30));
        // Each request gets the same red image, including one for the WMS capabilities, so that
        // service offers no layer names.
        server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = png;
            return response;
        });
    }
    void TearDown() override { server->stop(); }

    std::size_t requestsTo(const std::string &path)
    {
        std::size_t n = 0;
        // rfind from position 0 matches only at the start of the path, and each match adds one.
        for (const auto &request : server->requests())
            n += request.path.rfind(path, 0) == 0;
        return n;
    }
};

} // namespace

TEST_F(WebLayersGl, ServiceLayersAreDrawnFromTheirServicesUntilRemoved)
{
    globe.resize(400, 300);
    globe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&globe));
    ASSERT_TRUE(waitFor([&] { return globe.glReady(); }));
    ASSERT_TRUE(globe.openMapArchive(localBasemap(), true));
    globe.setView(46.0, 8.0, 200'000, 0, -90);

    // The answers are set before the call that asks for them: the template, then 12, the highest
    // zoom that may be requested.
    dialogs->answers = {QString::fromStdString(server->url("/tiles/{z}/{x}/{y}.png")), QStringLiteral("12")};
    bench->addTileLayer();
    ASSERT_EQ(doc().layers().size(), 1u);
    // The id is kept now, because the WMS layer added later becomes the top one.
    const uint64_t tiles = top().id;
    ASSERT_TRUE(waitFor([&] { return requestsTo("/tiles/") > 0; })) << "the template's tiles are asked for";
    for (const auto &request : server->requests()) {
        if (request.path.rfind("/tiles/", 0) != 0)
            continue;
        // /tiles/z/x/y.png with numbers in range for the zoom.
        int z = -1, x = -1, y = -1;
        ASSERT_EQ(std::sscanf(request.path.c_str(), "/tiles/%d/%d/%d.png", &z, &x, &y), 3) << request.path;
        EXPECT_GE(z, 0);
        EXPECT_LE(z, 12);
        // At zoom z there are 2^z tiles along each axis, so at zoom 3 both numbers run from 0 to
        // 7.
        EXPECT_LT(x, 1 << z);
        EXPECT_LT(y, 1 << z);
    }

    // The WMS lists nothing here, so its layer name is typed.
    dialogs->answers = {QString::fromStdString(server->url("/wms?map=/srv/a.map")), QStringLiteral("roads")};
    bench->addWms();
    // The WMS layer does not have to be there when addWms() returns, so its arrival is waited for.
    ASSERT_TRUE(waitFor([&] { return doc().layers().size() == 2; }));
    const uint64_t wms = top().id;
    // Only map image requests count, since others may go to the same path.
    const auto getMaps = [&] {
        std::vector<LoopbackHttpServer::Request> found;
        for (const auto &request : server->requests())
            if (request.path == "/wms" && request.query.find("GetMap") != std::string::npos)
                found.push_back(request);
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return !getMaps().empty(); })) << "the WMS is asked for map images";
    const std::string query = getMaps().front().query;
    EXPECT_NE(query.find("roads"), std::string::npos) << query;
    EXPECT_EQ(query.rfind("map=/srv/a.map&", 0), 0u) << "the service's own items stay: " << query;

    // Removed, neither service is asked again when the view moves.
    doc().removeLayer(tiles);
    doc().removeLayer(wms);
    // Gives requests already on their way time to arrive, so they fall before the count taken
    // next.
    QTest::qWait(500);
    const std::size_t before = server->requestCount();
    // The new view is far from the first, so it would need images that were not loaded before.
    globe.setView(-20.0, 130.0, 300'000, 0, -90);
    // That nothing happens cannot be waited for as a condition, so the test allows a fixed two
    // seconds and then lists each request that came after the count.
    QTest::qWait(2000);
    for (std::size_t i = before; i < server->requests().size(); ++i)
        ADD_FAILURE() << "asked after removal: " << server->requests()[i].target;
}
