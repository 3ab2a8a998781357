// The measuring, profile, viewshed and point hooks of the command line on a
// shown window over a flat terrain archive made here: each result reaches
// its pane and the log in the window's words, the viewshed's green drape is
// in the window's picture, and the window says settled once all are done.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/globe/TopCards.h"
#include "app/globe/panes/PointInfoPane.h"
#include "app/globe/panes/ProfilePanel.h"
#include "app/globe/panes/ViewshedPane.h"
#include "app/kit/SidePanel.h"
#include "geo/Geodesy.h"
#include "geo/UnitText.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;

namespace {

// A one-tile archive of one colour: terrarium heights or a basemap picture.
std::filesystem::path oneTileArchive(const std::filesystem::path &dir, const char *name, QRgb colour)
{
    const auto path = dir / name;
    EXPECT_EQ(vesk::test::writeOneTileArchive(path, 2, colour), "");
    return path;
}

// Pixels of the map whose green stands clearly above red and blue: the
// viewshed's drape over a grey basemap.
int greenPixels(const QImage &picture, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            count += qGreen(p) > qRed(p) + 25 && qGreen(p) > qBlue(p) + 10;
        }
    return count;
}

using vesk::test::logTexts;

} // namespace

TEST(AnalysisHooksGl, EachHookReachesItsPaneAndTheLogAndTheWindowSettles)
{
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    qputenv("VESK_OPEN_METEO_URL", "http://127.0.0.1:9");
    qputenv("VESK_MET_NORWAY_URL", "http://127.0.0.1:9");
    qputenv("VESK_MARINE_URL", "http://127.0.0.1:9");
    QSettings().clear();
    const auto dir = vesk::test::makeTempDir("analysis-hooks");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.setKeepSettings(false);
    window.setShotMode(true);
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(
        window.openMapArchiveFile(QString::fromStdString(oneTileArchive(dir, "grey.pmtiles", qRgb(90, 90, 90)).string())));
    // (R × 256 + G + B / 256) − 32768 = 1024 m everywhere.
    ASSERT_TRUE(window.openTerrainArchiveFile(
        QString::fromStdString(oneTileArchive(dir, "flat_relief.pmtiles", qRgb(132, 0, 0)).string())));
    window.showPane(QStringLiteral("none"));
    window.globe()->setView(10, 20, 30000, 0, -90);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return window.isMapSettled(); }, 60000));
    const QRect map(window.globe()->mapTo(&window, QPoint(0, 0)), window.globe()->size());
    const int greenBefore = greenPixels(window.grabWindow().toImage(), map);

    // The viewshed: the globe's words on the status line, its summary in the
    // pane, and its drape in the picture.
    window.commands().viewshedFromText(QStringLiteral("10, 20"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return window.isMapSettled() && window.globe()->viewshedShown(); }, 60000));
    // The status line clears itself after a while, which a loaded machine
    // can outrun: its words are read from the log.
    QString status;
    for (const QString &line : logTexts(window))
        if (line.startsWith(QStringLiteral("Viewshed from ")))
            status = line;
    EXPECT_TRUE(status.startsWith(QString::fromUtf8("Viewshed from 10.00000°, 20.00000°: ≈ "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QString::fromUtf8(" km² visible within 8 km — optical, eye height 2 m, targets at "
                                                  "ground level.")))
        << status.toStdString();
    const QString summary = window.analysisPanes()->viewshedPane()->summaryLabel()->text();
    EXPECT_TRUE(summary.startsWith(QString::fromUtf8("≈ "))) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QString::fromUtf8(" km² visible within 8 km of 10.00000°, 20.00000°"))) << summary.toStdString();
    // Over flat ground a 2 m eye sees about 5 km: a disc filling much of
    // a 30 km wide view.
    const int greenAfter = greenPixels(window.grabWindow().toImage(), map);
    EXPECT_GT(greenAfter, greenBefore + map.width() * map.height() / 40) << greenBefore << " " << greenAfter;

    // A measured distance: its read-out on the map.
    window.commands().measureFromText(QStringLiteral("distance; 10, 20; 10.01, 20"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return window.isMapSettled(); }, 60000));
    const double metres = vesk::geo::polylineMetres({{10, 20}, {10.01, 20}});
    EXPECT_EQ(window.globe()->readoutCard()->text(),
              QStringLiteral("Total distance: ") +
                  QString::fromStdString(vesk::geo::formatDistance(metres, window.menus().metricAction->isChecked())));

    // The profile: the panel in front of the task area and the log line.
    window.commands().profileFromText(QStringLiteral("10, 20; 10, 20.05"));
    EXPECT_FALSE(window.shell().taskTabs->isHidden());
    EXPECT_EQ(window.shell().taskTabs->currentWidget(), static_cast<QWidget *>(window.analysisPanes()->profilePanel()));
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return window.isMapSettled() && window.analysisPanes()->profilePanel()->hasSummary(); }, 60000));
    const double length = vesk::geo::polylineMetres({{10, 20}, {10, 20.05}});
    const bool metric = window.menus().metricAction->isChecked();
    const QString flat = QString::fromStdString(vesk::geo::formatHeightBoth(1024, metric));
    const QString none = QString::fromStdString(vesk::geo::formatHeightBoth(0, metric));
    EXPECT_EQ(logTexts(window).last(),
              QString::fromUtf8("Elevation profile, Measured line: %1 — gain %2, loss %3, lowest %4, highest %5.")
                  .arg(QString::fromStdString(vesk::geo::formatDistanceBoth(length, metric)), none, none, flat, flat));
    EXPECT_EQ(window.analysisPanes()->profilePanel()->title(), QStringLiteral("Measured line"));

    // Point Info: its page comes forward and the ground height arrives.
    window.commands().inspectText(QStringLiteral("10.001, 20.001"));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.analysisPanes()->pointInfoPage());
    EXPECT_EQ(window.analysisPanes()->pointInfoPane()->texts().dd, QString::fromUtf8("10.00100°, 20.00100°"));
    const QString waiting = QString::fromUtf8("Reading the ground…");
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return window.isMapSettled() && window.analysisPanes()->pointInfoPane()->texts().elevation != waiting; }, 60000));
    EXPECT_EQ(window.analysisPanes()->pointInfoPane()->texts().elevation, QStringLiteral("3360 ft  /  1024 m"));
    EXPECT_TRUE(window.isMapSettled());
}
