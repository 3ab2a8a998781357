// Keyed basemaps on the globe through loopback stand-ins of the providers:
// drawn with the user's key, rebuilt when the key changes, replaced when it
// is removed, asked for when missing, and Google basemaps that wait for
// their Map Tiles session.

#include "app/globe/GlobeView.h"
#include "app/maps/MapKeyDialogs.h"
#include "map/overlays/OverlayFactories.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>

// GoogleTest finds this by the argument's type, so it has to stand in the global namespace beside
// QString, not in the unnamed one below. Failed comparisons then print the text itself.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using vesk::app::globe::GlobeView;
using vesk::map::overlays::GoogleTiles;
using vesk::map::overlays::MapKeys;
using vesk::test::LoopbackHttpServer;

using vesk::test::globegl::waitFor;

std::string redPng() { return vesk::test::solidPngTile(qRgb(230, 20, 20)); }

// Atomic because the server's handler reads it while a test writes it, and the two may run on
// different threads.
std::atomic<bool> g_refuseSessions{false};
LoopbackHttpServer *g_server = nullptr;

// One loopback server and one set of environment variables serve the whole suite. Nothing here
// clears the server's request record between tests, so each test searches for a key or path of its
// own.
class GlobeKeysGl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vesk::test::globegl::useGl41();
        // Static, so the handler can use it without capturing it and it outlives this function, as
        // the handler does.
        static const std::string png = redPng();
        g_server = new LoopbackHttpServer([](const LoopbackHttpServer::Request &request) {
            LoopbackHttpServer::Response response;
            // Only the session path gets JSON. Any other path is answered with the red tile,
            // whichever provider it was meant for.
            if (request.path == "/v1/createSession") {
                if (g_refuseSessions) {
                    response.status = 400;
                    response.body = R"({"error":{"message":"API key not valid. Please pass a valid API key."}})";
                } else {
                    response.body = R"({"session":"SESSION-G","expiry":"4102444800"})";
                }
                return response;
            }
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = png;
            return response;
        });
        // The handler compares the session path exactly. A slash left on the root could double
        // with the one that starts an appended path, and the request would then get a picture
        // instead of a session.
        std::string root = g_server->url("");
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        // Before the process-wide key store and session client exist.
        setenv("VESK_PROVIDER_HOSTS", ("tile.thunderforest.com=" + root + ";basemap.nationalmap.gov=" + root).c_str(), 1);
        setenv("VESK_GOOGLE_TILES_URL", root.c_str(), 1);
        // The tests wait for requests to reach the server, and a tile answered from a cache would
        // send none.
        setenv("VESK_ENGINE_CACHE", "off", 1);
        // A default QSettings is located by these two names, so settings written by this run are
        // kept under the test's own.
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("GlobeKeys"));
    }
    static void TearDownTestSuite()
    {
        g_server->stop();
        delete g_server;
    }
    void SetUp() override
    {
        // An empty key removes the provider's key. The key store is shared by the process, so
        // without this a test would start with the keys of the one before.
        for (const QString provider : {QStringLiteral("thunderforest"), QStringLiteral("google")})
            vesk::test::mapKeys().setKey(provider, QString());
        // The session test leaves this true when it ends.
        g_refuseSessions = false;
    }

    void show(GlobeView &globe)
    {
        // A fatal failure inside the helper only returns from the helper, so it is checked for
        // afterwards, and the view is not moved when the globe was never shown.
        vesk::test::globegl::showGlobe(globe, {400, 300}, [&] { return globe.basemapLayer() != 0; });
        if (HasFatalFailure())
            return;
        globe.setView(10, 20, 20'000, 0, -90);
    }

    static size_t requestsWith(const std::string &text)
    {
        size_t n = 0;
        // The search covers the request target, not just the path, because the keys and the
        // session travel in the query after the question mark.
        for (const auto &request : g_server->requests())
            n += request.target.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(GlobeKeysGl, AKeyedBasemapIsDrawnWithTheKeyAndFollowsIt)
{
    vesk::test::mapKeys().setKey(QStringLiteral("thunderforest"), QStringLiteral("tfKey1"));
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    show(globe);
    QSignalSpy messages(&globe, &GlobeView::message);
    ASSERT_TRUE(globe.setBasemap(QStringLiteral("tfOutdoors")));
    EXPECT_EQ(globe.basemapId(), QStringLiteral("tfOutdoors"));
    // Both conditions are needed: the globe may still count as settled from the default basemap,
    // and a request alone does not mean its tile is drawn.
    ASSERT_TRUE(waitFor([&] { return requestsWith("apikey=tfKey1") > 0 && globe.isSettled(); }));
    const QImage frame = globe.grabFramebuffer();
    const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    // The tile has red 230 against 20 for green and blue, a gap of 210, so a margin of 60 leaves
    // room for shading while still ruling out a grey or blue ground.
    EXPECT_GT(centre.red(), centre.green() + 60) << centre.name().toStdString();
    EXPECT_GT(centre.red(), centre.blue() + 60) << centre.name().toStdString();

    // A new key rebuilds the basemap with it.
    const quint64 first = globe.basemapLayer();
    vesk::test::mapKeys().setKey(QStringLiteral("thunderforest"), QStringLiteral("tfKey2"));
    // The layer is compared straight after the key is set, without waiting, so the rebuild must
    // happen within that call. The basemap's id stays the same while its layer changes.
    EXPECT_NE(globe.basemapLayer(), first);
    EXPECT_EQ(globe.basemapId(), QStringLiteral("tfOutdoors"));
    ASSERT_TRUE(waitFor([&] { return requestsWith("apikey=tfKey2") > 0; }));

    // Another provider's key changes nothing; removing this one falls back.
    const quint64 second = globe.basemapLayer();
    vesk::test::mapKeys().setKey(QStringLiteral("maptiler"), QStringLiteral("x"));
    EXPECT_EQ(globe.basemapLayer(), second);
    vesk::test::mapKeys().setKey(QStringLiteral("thunderforest"), QString());
    EXPECT_EQ(globe.basemapId(), QStringLiteral("usgsTopoBase"));
    // The search is for the start shared by both keys, so neither may appear in a message sent
    // since the spy was made.
    for (const auto &args : messages)
        EXPECT_FALSE(args[0].toString().contains(QLatin1String("tfKey"))) << args[0].toString().toStdString();
}

TEST_F(GlobeKeysGl, AMissingKeyIsAskedForOrFallsBack)
{
    // Hidden, nothing built yet: the default basemap without a dialog.
    {
        // The inner scope destroys this view before the shown one is made.
        GlobeView hidden{vesk::test::globeServicesWithOverlays()};
        EXPECT_FALSE(hidden.setBasemap(QStringLiteral("tfCycle")));
        EXPECT_EQ(hidden.basemapId(), QStringLiteral("usgsTopoBase"));
    }
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    show(globe);
    QSignalSpy changed(&globe, &GlobeView::basemapChanged);
    bool asked = false;
    // The dialog is modal and holds setBasemap in its own event loop, so the click has to be
    // queued beforehand. The timer fires inside that loop, and cancelling lets the call return.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<vesk::app::maps::MapKeyDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        asked = true;
        dialog->cancelButton()->click();
    });
    EXPECT_FALSE(globe.setBasemap(QStringLiteral("tfCycle")));
    EXPECT_TRUE(asked);
    EXPECT_EQ(globe.basemapId(), QStringLiteral("usgsTopoBase"));
    // Cancelling gives exactly one change signal, and it carries the id of the fallback, not of
    // the basemap that was asked for.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("usgsTopoBase"));

    // Reached by the builder without a key: a message names what is missing.
    QSignalSpy messages(&globe, &GlobeView::message);
    globe.buildBasemap(QStringLiteral("tfCycle"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toString(),
              QStringLiteral("OpenCycleMap needs your Thunderforest API key: Basemap ▸ Map Provider Keys."));
    EXPECT_EQ(globe.basemapId(), QStringLiteral("usgsTopoBase"));
}

TEST_F(GlobeKeysGl, GoogleBasemapsWaitForTheirSession)
{
    vesk::test::mapKeys().setKey(QStringLiteral("google"), QStringLiteral("gKey"));
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    show(globe);
    QSignalSpy changed(&globe, &GlobeView::basemapChanged);
    // The result is not checked here, because the basemap switches only after the session's answer
    // arrives. The wait below watches the id instead.
    globe.setBasemap(QStringLiteral("googleSatellite"));
    ASSERT_TRUE(waitFor([&] { return globe.basemapId() == QStringLiteral("googleSatellite"); }));
    ASSERT_TRUE(waitFor([&] { return requestsWith("/v1/2dtiles/") > 0; }));
    // Tiles must carry the session name from the server's answer together with the user's key.
    EXPECT_GT(requestsWith("session=SESSION-G&key=gKey"), 0u);

    // A refused session: the reason, and the shown basemap stays.
    g_refuseSessions = true;
    QSignalSpy messages(&globe, &GlobeView::message);
    globe.setBasemap(QStringLiteral("googleRoadmap"));
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages[0][0].toString(),
              QStringLiteral("Google imagery: Google says this is not a valid API key. Check that it was copied whole."));
    // Checked once the message has arrived, so the refusal has already been dealt with when the id
    // is read.
    EXPECT_EQ(globe.basemapId(), QStringLiteral("googleSatellite"));
    EXPECT_EQ(changed.last()[0].toString(), QStringLiteral("googleSatellite"));
}

} // namespace
