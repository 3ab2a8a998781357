// A whole start of the window on a machine whose network answers nothing,
// over an offline map: the status line says the network cannot be reached,
// and the tile hosts that pause afterwards (the terrain host last) do not
// replace it with their longer sentences.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "map/engine/io/HostHealth.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QStatusBar>
#include <QSettings>
#include <QLabel>

#include <cstdlib>

using namespace vesk::app::mainwindow;

namespace {

using vesk::test::LoopbackHttpServer;

constexpr const char *kProxies[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};

TEST(OfflineStatus, AWholeOfflineStartEndsWithTheShortSentenceWholeOnTheStatusLine)
{
    // The terrain host takes each request and hangs up two seconds later
    // without a reply, so that its pause comes after the sentence; the
    // vector tiles' host refuses at once, and every other host meets a
    // proxy that refuses.
    LoopbackHttpServer terrain([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.delay = std::chrono::milliseconds(2000);
        response.hangUp = true;
        return response;
    });
    ::setenv("VESK_TERRAIN_URL", terrain.url("/{z}/{x}/{y}.webp").c_str(), 1);
    ::setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 1);
    for (const char *name : kProxies)
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    const auto dir = vesk::test::makeTempDir("offline-status");
    const auto archive = dir / "meadow.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(archive, 2, qRgb(40, 170, 60)), "");

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    vesk::app::globe::GlobeView &globe = *window.globe();
    ASSERT_TRUE(window.openMapArchiveFile(QString::fromStdString(archive.string())));
    globe.setView(46.45, 8.0, 45000, 0, -90);
    globe.setBuildingsVisible(true);

    // Every text the status line shows, in order, until the map settles
    // after the terrain host's pause.
    QStringList shown;
    const auto terrainPaused = [&] {
        for (const QString &line : window.statusBarOwner()->logLines())
            if (vesk::map::engine::isHostPauseNotice(line.mid(line.indexOf(QStringLiteral("  ")) + 2).toStdString()) &&
                line.contains(QString::fromStdString("127.0.0.1:" + std::to_string(terrain.port()))))
                return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 90000) {
        QTest::qWait(10);
        const QString text = window.statusBarOwner()->statusText();
        if (shown.isEmpty() || shown.back() != text)
            shown << text;
        if (globe.glReady() && window.isMapSettled() && terrainPaused())
            break;
    }
    ASSERT_TRUE(window.isMapSettled()) << "the map did not settle";
    ASSERT_TRUE(terrainPaused()) << window.statusBarOwner()->logLines().join(QLatin1Char('\n')).toStdString();

    qsizetype sentence = -1;
    for (qsizetype i = 0; i < shown.size() && sentence < 0; ++i)
        if (shown[i].startsWith(QStringLiteral("The network cannot be reached; ")))
            sentence = i;
    ASSERT_GE(sentence, 0) << shown.join(QLatin1Char('\n')).toStdString();
    // The terrain host paused after the sentence was shown, so this run
    // met the case where a pause sentence could have replaced it.
    const QStringList log = window.statusBarOwner()->logLines();
    qsizetype sentenceLine = -1, pauseLine = -1;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (sentenceLine < 0 && log[i].endsWith(shown[sentence]))
            sentenceLine = i;
        if (log[i].contains(QString::fromStdString("127.0.0.1:" + std::to_string(terrain.port()))) &&
            log[i].contains(QStringLiteral("is not answering")))
            pauseLine = i;
    }
    EXPECT_LT(sentenceLine, pauseLine) << log.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = sentence + 1; i < shown.size(); ++i)
        EXPECT_FALSE(vesk::map::engine::isHostPauseNotice(shown[i].toStdString()))
            << "a pause sentence took the status line: " << shown[i].toStdString();
    // At the end the line shows the sentence, or nothing once its time is up.
    EXPECT_TRUE(shown.back() == shown[sentence] || shown.back().isEmpty()) << shown.back().toStdString();

    for (const char *name : kProxies)
        ::unsetenv(name);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
}

// At the window's usual sizes the coordinate strip gives up its least
// important columns so that a status sentence is read whole; the strip's
// cap never keeps the window from getting narrower.
TEST(OfflineStatus, TheStatusLineKeepsRoomForASentence)
{
    QSettings().setValue(QStringLiteral("overlays/buildings"), false);
    QSettings().setValue(QStringLiteral("overlays/trees"), false);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.resize(1600, 950);
    window.show();
    QTest::qWait(50);
    window.statusBarOwner()->onCursorLeft();
    window.statusBarOwner()->onTileActivity(33);
    const QString sentence = QStringLiteral("The network cannot be reached; showing the world overview. Offline maps: Ctrl+O.");
    window.setStatus(sentence);
    QLabel *line = nullptr;
    QWidget *strip = nullptr;
    for (QWidget *w : window.statusBar()->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w); label && label->text() == sentence)
            line = label;
        if (w->objectName() == QStringLiteral("CoordinateStrip"))
            strip = w;
    }
    ASSERT_NE(line, nullptr);
    ASSERT_NE(strip, nullptr);
    for (const int width : {1600, 1280}) {
        SCOPED_TRACE(width);
        window.resize(width, 950);
        QTest::qWait(50);
        EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(sentence));
        // The most important column, MGRS, stays.
        int shown = 0;
        for (QWidget *column : strip->findChildren<QWidget *>(QStringLiteral("CoordFormat"), Qt::FindDirectChildrenOnly))
            shown += column->isVisible() ? 1 : 0;
        EXPECT_GE(shown, 1);
    }
    // Wider again, the strip shows its columns again.
    window.resize(2400, 950);
    QTest::qWait(50);
    int shown = 0;
    for (QWidget *column : strip->findChildren<QWidget *>(QStringLiteral("CoordFormat"), Qt::FindDirectChildrenOnly))
        shown += column->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 5);
    EXPECT_LE(window.minimumSizeHint().width(), 1000);
    window.resize(900, 950);
    QTest::qWait(50);
    EXPECT_LE(window.width(), 1000) << "the strip's cap keeps the window from getting narrower";
}

} // namespace
