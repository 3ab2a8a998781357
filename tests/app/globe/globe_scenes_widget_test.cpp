// Buildings, trees and tilesets as the window and the command line switch
// them: the TileJSON that names the vector tiles asked once, the layers made
// with its template and zoom, its failure told; tilesets added and logged.
#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/HostHealth.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QTest>

#include <cstdlib>
#include <fstream>

namespace {

using vesk::app::mainwindow::MainWindow;

// Runs the event loop in passes of at most 20 ms until done holds or ms have gone by. The
// condition is asked once more after the loop, so something that came true during the last pass
// still counts although the time is up.
bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The layer registry is reached through the concrete CesiumMap, hence the cast. Null means either
// another kind of engine or an id the registry does not hold, so callers check the pointer before
// reading it.
const vesk::map::engine::Layer *layerOf(MainWindow &window, quint64 id)
{
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(window.globe()->engine());
    return map ? map->layerRegistry().find(id) : nullptr;
}

} // namespace

// Buildings are switched on through the command line's path and trees directly on the globe. The
// request counter is declared before the server, so it outlives the handler that counts into it.
TEST(GlobeScenes, BuildingsAndTreesComeFromTheTileJsonTemplate)
{
    int requests = 0;
    vesk::test::LoopbackHttpServer server([&requests](const vesk::test::LoopbackHttpServer::Request &) {
        ++requests;
        vesk::test::LoopbackHttpServer::Response response;
        // The template points at port 9 rather than at this server, so a tile request cannot raise
        // the count of TileJSON requests.
        response.body = R"({"tiles":["http://127.0.0.1:9/planet/{z}/{x}/{y}.pbf"],"maxzoom":14})";
        return response;
    });
    ::setenv("VESK_OPENFREEMAP_URL", server.url("/planet").c_str(), 1);
    // The address is in the environment before the window is built, so whatever the window reads
    // while starting already names the loopback server.
    MainWindow window{vesk::test::engineServices()};
    window.commands().setOverlayByName(QStringLiteral("buildings"), true);
    // The switch returns before the TileJSON has come, and the layer id stays 0 until its template
    // is known. The event loop has to run for the answer to arrive.
    ASSERT_TRUE(waitFor([&] { return window.globe()->buildingsLayer() != 0; }));
    const auto *buildings = layerOf(window, window.globe()->buildingsLayer());
    ASSERT_NE(buildings, nullptr);
    EXPECT_EQ(buildings->kind, vesk::map::engine::LayerKind::Buildings);
    // The template reaches the layer as written, with its {z}, {x} and {y} still unfilled, and the
    // document's maxzoom of 14 becomes the layer's limit.
    EXPECT_EQ(buildings->source, "http://127.0.0.1:9/planet/{z}/{x}/{y}.pbf");
    EXPECT_EQ(buildings->options.maxZoom, 14);
    EXPECT_TRUE(buildings->visible);
    // Trees use the template already known; hiding keeps the layer.
    window.globe()->setTreesVisible(true);
    EXPECT_NE(window.globe()->treesLayer(), 0u);
    // No wait stands between the trees' switch and their layer id, so the layer was made at once
    // from the first answer. A second request would make this 2.
    EXPECT_EQ(requests, 1);
    const quint64 id = window.globe()->buildingsLayer();
    window.commands().setOverlayByName(QStringLiteral("buildings"), false);
    // The id must survive the switch-off: the layer is still in the registry and just its visible
    // flag has changed.
    EXPECT_EQ(window.globe()->buildingsLayer(), id);
    EXPECT_FALSE(layerOf(window, id)->visible);
    ::unsetenv("VESK_OPENFREEMAP_URL");
}

// Both overlays are switched on with no turn of the event loop between them, so they wait for the
// same answer. Its failure must give one message for the two, not one each.
TEST(GlobeScenes, AMissingTileJsonIsToldOnce)
{
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.status = 404;
        return response;
    });
    ::setenv("VESK_OPENFREEMAP_URL", server.url("/planet").c_str(), 1);
    MainWindow window{vesk::test::engineServices()};
    QStringList messages;
    QObject::connect(window.globe(), &vesk::app::globe::GlobeView::message, [&](const QString &m) { messages << m; });
    window.globe()->setBuildingsVisible(true);
    window.globe()->setTreesVisible(true);
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    ASSERT_EQ(messages.size(), 1);
    // The reason inside the brackets comes from the failed request, so the sentence is compared by
    // its fixed start and end and printed whole when it differs.
    EXPECT_TRUE(messages[0].startsWith("OpenFreeMap did not say where its vector tiles are (")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith("), so there are no 3D buildings or trees.")) << messages[0].toStdString();
    EXPECT_EQ(window.globe()->buildingsLayer(), 0u);
    ::unsetenv("VESK_OPENFREEMAP_URL");
}

// The value addIonAsset returns tells three outcomes apart: the title of a tileset just added, the
// source as it was given when it is already shown, and nothing when it is refused.
TEST(GlobeScenes, TilesetsAreAddedOnceWithTheirTitlesAndLogged)
{
    ::setenv("VESK_ION_API", "http://127.0.0.1:9", 1);
    MainWindow window{vesk::test::engineServices()};
    const auto dir = vesk::test::makeTempDir("tileset");
    std::filesystem::create_directories(dir / "harbour");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // globe looks at it. The title expected below is the folder's name, since the file itself is
    // just called tileset.json.
    std::ofstream(dir / "harbour" / "tileset.json") << R"({"asset":{"version":"1.0"},"root":{}})";
    const QString local = QString::fromStdString((dir / "harbour" / "tileset.json").string());
    EXPECT_EQ(window.globe()->addIonAsset(local, {}), std::optional<QString>("harbour"));
    EXPECT_EQ(window.globe()->addIonAsset(local, {}), std::optional<QString>(local)) << "already shown";
    // A web address gets its title from host and path: the scheme is dropped and %20 becomes a
    // space.
    EXPECT_EQ(window.globe()->addIonAsset("https://example.org/a%20b/tileset.json", {}),
              std::optional<QString>("example.org/a b/tileset.json"));
    EXPECT_EQ(window.globe()->addIonAsset("ion:42", "token"), std::optional<QString>("Cesium ion asset 42"));
    EXPECT_EQ(window.globe()->addIonAsset("ion:42x", {}), std::nullopt) << "an asset needs a token";
    // A local path with no file behind it is refused in the call itself, with no wait for a load
    // to fail.
    EXPECT_EQ(window.globe()->addIonAsset("/no/such/tileset.json", {}), std::nullopt);
    // The window logs what it added.
    std::filesystem::create_directories(dir / "quay");
    std::ofstream(dir / "quay" / "tileset.json") << R"({"asset":{"version":"1.0"},"root":{}})";
    window.commands().addTileset(QString::fromStdString((dir / "quay" / "tileset.json").string()), {});
    ASSERT_FALSE(window.statusBarOwner()->logLines().isEmpty());
    // The first ten characters of the log line are skipped, and the rest must be exactly the kind
    // and the title.
    EXPECT_EQ(window.statusBarOwner()->logLines().last().mid(10), "3D Tiles: quay");
    // Removed as a source, it can be added again.
    window.globe()->removeSource(local);
    // The same path gave back itself further up because it was shown. Getting the title again
    // proves that removeSource also cleared the record used to spot duplicates.
    EXPECT_EQ(window.globe()->addIonAsset(local, {}), std::optional<QString>("harbour"));
}

TEST(GlobeScenes, NoAnswerAtAllIsToldAsAnUnreachableNetworkInOneShortLine)
{
    struct Case {
        const char *name;
        bool refused; // a closed port, else a server that answers 404
        bool unreachable;
    };
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.status = 404;
        return response;
    });
    // Each round sets its address first and then builds a new window, so the count and the
    // messages of one case cannot leak into the other.
    for (const Case c : {Case{"refused", true, true}, Case{"404", false, false}}) {
        SCOPED_TRACE(c.name);
        ::setenv("VESK_OPENFREEMAP_URL", c.refused ? "http://127.0.0.1:9/planet" : server.url("/planet").c_str(), 1);
        MainWindow window{vesk::test::engineServices()};
        int unreachable = 0;
        QStringList messages;
        QObject::connect(window.globe(), &vesk::app::globe::GlobeView::networkUnreachable, [&] { ++unreachable; });
        QObject::connect(window.globe(), &vesk::app::globe::GlobeView::message, [&](const QString &m) { messages << m; });
        window.globe()->setBuildingsVisible(true);
        ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
        // The wait above ends with the first message. These 50 ms let a networkUnreachable signal
        // that comes later be counted, which matters most for the case that expects none.
        QTest::qWait(50);
        // A 404 is still an answer from a host that was reached, so it must not raise the signal.
        // A refused connection raises it exactly once.
        EXPECT_EQ(unreachable, c.unreachable ? 1 : 0);
        if (!c.unreachable)
            continue;
        // The status line ends with the short sentence, whole in its label;
        // the service's own line stays in the log.
        const QString text = window.statusBarOwner()->statusText();
        EXPECT_TRUE(text.startsWith("The network cannot be reached; showing the world overview. Offline maps: "))
            << text.toStdString();
        QLabel *line = nullptr;
        // The label is found by its complete text. Had the text been shortened to fit, no label
        // would match and the assertion below would stop the test.
        for (QLabel *label : window.statusBar()->findChildren<QLabel *>())
            if (label->text() == text)
                line = label;
        ASSERT_NE(line, nullptr);
        // In a window 1,280 pixels wide the line gets what the other
        // sections of the status bar leave: the read-out tag and the
        // coordinate strip at their smallest, every permanent section at its
        // natural width (with a loading count showing).
        window.statusBarOwner()->onTileActivity(33);
        int others = 0;
        // First pass: the smallest width of each section that is not hidden, plus 8 pixels. A
        // widget without a minimum hint reports -1, which the max turns into 0.
        for (QWidget *w : window.statusBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != line && !w->isHidden())
                others += std::max(w->minimumSizeHint().width(), 0) + 8;
        // Second pass: labels whose width policy is not Ignored are raised from their minimum to
        // their natural width. With a minimum of 40 and a hint of 100, the first pass adds 48 and
        // this one 60, together 108.
        for (QWidget *w : window.statusBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != line && !w->isHidden() && w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
                qobject_cast<QLabel *>(w))
                others += std::max(0, w->sizeHint().width() - w->minimumSizeHint().width());
        // If the others take 500 pixels, the sentence may be at most 780 wide in the label's own
        // font.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(text), 1280 - others) << others;
        bool logged = false;
        for (const QString &l : window.statusBarOwner()->logLines())
            logged = logged || l.contains("OpenFreeMap did not say where its vector tiles are");
        EXPECT_TRUE(logged);
    }
    ::unsetenv("VESK_OPENFREEMAP_URL");
}

TEST(GlobeScenes, OnceTheNetworkIsUnreachableTileHostPausesDoNotPushTheSentenceAway)
{
    // The engine's own pause sentences, made as a host that gives no answer
    // makes them.
    const auto pauseOf = [](const std::string &url, const std::string &reason) {
        // Each call has its own HostHealth, so the notice taken belongs to this host alone. An
        // empty list gives an empty string, because front() on an empty vector is undefined.
        vesk::map::engine::HostHealth hosts;
        hosts.unreachable(url, reason);
        const std::vector<std::string> notices = hosts.takeNotices();
        return notices.empty() ? QString() : QString::fromStdString(notices.front());
    };
    const QString terrain = pauseOf("http://127.0.0.1:9/10/500/300.webp", "Couldn't connect to server");
    // A reason of 400 characters checks that a very long pause sentence is still recognised as
    // one.
    const QString imagery = pauseOf("https://imagery.example.org/tile/4/3/2", std::string(400, 'r'));
    ASSERT_TRUE(vesk::map::engine::isHostPauseNotice(terrain.toStdString())) << terrain.toStdString();
    ASSERT_TRUE(vesk::map::engine::isHostPauseNotice(imagery.toStdString())) << imagery.toStdString();
    EXPECT_FALSE(vesk::map::engine::isHostPauseNotice("The camera was refused: its numbers are not all finite."));

    ::setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 1);
    MainWindow window{vesk::test::engineServices()};
    // While the network is not known to be down, a host that stops
    // answering is said on the status line.
    emit window.globe()->message(terrain);
    // Read straight after the emit with no event loop turn, so the status line has to change
    // within the signal itself.
    EXPECT_EQ(window.statusBarOwner()->statusText(), terrain);

    window.globe()->setBuildingsVisible(true);
    // The refused TileJSON request is what tells the window that the network is down. The imagery
    // pause must come after this, or it would be shown like the terrain's.
    ASSERT_TRUE(waitFor([&] { return window.statusBarOwner()->statusText().startsWith("The network cannot be reached"); }));
    const QString sentence = window.statusBarOwner()->statusText();
    // Every other host pauses in turn: logged, and the sentence stays.
    emit window.globe()->message(imagery);
    // Queued work runs first, so a late change of the status line would be caught by the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.statusBarOwner()->statusText(), sentence);
    const QStringList log = window.statusBarOwner()->logLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().endsWith(imagery)) << log.back().toStdString();
    // Other news of the map still takes the line.
    emit window.globe()->message("The camera was refused: its numbers are not all finite.");
    EXPECT_EQ(window.statusBarOwner()->statusText(), "The camera was refused: its numbers are not all finite.");
    ::unsetenv("VESK_OPENFREEMAP_URL");
}
