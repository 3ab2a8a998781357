// A tileset server that takes the connection and never answers: the Add 3D
// Tiles dialog returns at once, the window keeps answering its events while
// the request hangs, and the engine's sentences reach the log once the
// transfer's time is up; the map then settles on what it has.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/kit/LayersPanel.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SilentPort.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vesk::app::mainwindow;

namespace {

// Every engine transfer gives up after this long (set before the engine is
// first made, which reads it once).
constexpr int kDeadlineMs = 6000;

std::function<int(QDialog *)> answer(const QString &source, const QString &token)
{
    return [source, token](QDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("TilesetSource"))->setText(source);
        dialog->findChild<QLineEdit *>(QStringLiteral("TilesetToken"))->setText(token);
        return int(QDialog::Accepted);
    };
}

// The log line (without its time) that starts so and names the source.
QString logLine(const MainWindow &window, const QString &start, const QString &source)
{
    for (const QString &line : window.statusBarOwner()->logLines()) {
        const int at = line.indexOf(start);
        if (at >= 0 && line.contains(source))
            return line.mid(at);
    }
    return {};
}

} // namespace

TEST(TilesetServerHangs, TheWindowStaysResponsiveAndTheEngineSaysWhy)
{
    qputenv("VESK_FETCH_DEADLINE_MS", QByteArray::number(kDeadlineMs));
    qputenv("VESK_ENGINE_CACHE", "off");
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    QSettings().clear();
    const vesk::test::SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(silent.port());
    const QString source = base + QStringLiteral("/hangs/tileset.json");
    const QString token = QStringLiteral("hung-token");

    auto window = std::make_unique<MainWindow>(vesk::test::engineServicesWithOverlays());
    window->setKeepSettings(false);
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showPane(QStringLiteral("none"));
    window->globe()->setView(10, 20, 150000, 0, -90);

    // The dialog does not wait for the server: the tileset is on the globe
    // (loading), with its row, at once.
    window->dialogs.runDialog = answer(source, token);
    QElapsedTimer clock;
    clock.start();
    window->onAddTileset();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(window->statusBarOwner()->logLines().last().endsWith(QStringLiteral("3D Tiles: 127.0.0.1/hangs/tileset.json")));
    EXPECT_TRUE(window->shell().layersPanel->findChild<QWidget *>(QStringLiteral("ArchiveRow")));

    // While the request hangs a short timer keeps its pace; once the
    // transfer's time is up the engine says the tileset could not be loaded,
    // and why, and that the host is paused.
    const QString notLoaded = QStringLiteral("A tileset could not be loaded: ");
    const QString paused = QStringLiteral("The tile host 127.0.0.1:%1 is not answering (").arg(silent.port());
    qint64 lastTick = clock.elapsed();
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(20);
    clock.restart();
    lastTick = 0;
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !logLine(*window, notLoaded, source).isEmpty(); }, kDeadlineMs + 60000))
        << window->statusBarOwner()->logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logLine(*window, notLoaded, source).endsWith(QStringLiteral(" (%1)").arg(source)));
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !logLine(*window, paused, source).isEmpty(); }, 5000));
    EXPECT_TRUE(logLine(*window, paused, source).endsWith(QStringLiteral("; its tiles are paused and asked again later.")));
    EXPECT_GE(clock.elapsed(), kDeadlineMs / 2) << "the engine gave up before the transfer's time";
    EXPECT_LT(longestGap, kDeadlineMs / 2) << "the window stopped answering for " << longestGap << " ms";
    for (const QString &line : window->statusBarOwner()->logLines())
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    // The map settles on what it has; the window is still up.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return window->isMapSettled(); }, 60000));
    EXPECT_TRUE(window->isVisible());
    ticker.stop();

    QSettings().clear();
}
