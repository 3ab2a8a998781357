// Archives that disappear or are cut short while the map shows them: the
// map keeps drawing, settles, and the window stays up.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/app/mainwindow/WindowSettled.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;

namespace {

using vesk::test::waitSettled;

// Each pass shows a map and a terrain archive until the window settles, damages both files under
// the open window, then moves the view twice. Settling within the time limit is the proof that
// failed tile reads do not leave the map waiting forever.
TEST(ArchivesGone, RemovedOrCutShortWhileShownTheMapStillSettles)
{
    // Loopback addresses stand in for the online sources, so no outside server supplies terrain or
    // map tiles.
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    enum class Fate { Removed, CutShort };
    // Every pass gets its own folder, archives and window, so the second starts from whole files.
    for (const Fate fate : {Fate::Removed, Fate::CutShort}) {
        SCOPED_TRACE(fate == Fate::Removed ? "removed" : "cut short");
        const auto dir = vesk::test::makeTempDir("archives-gone");
        const auto map = dir / "valley.pmtiles";
        const auto terrain = dir / "ridges.pmtiles";
        // The writers return an error text; empty means success.
        ASSERT_EQ(vesk::test::writeOneTileArchive(map, 2, qRgb(40, 170, 60)), "");
        // Heights follow a plane, for example 1000 + 100 * (46.4 + 8.0) = 6440 at the first view.
        ASSERT_EQ(vesk::test::writeTerrariumArchive(terrain, 45.9, 7.3, 47.0, 8.7, 6, 10,
                                                    [](double lat, double lon) { return 1000.0 + 100.0 * (lat + lon); }),
                  "");
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = false;
        window.resize(1000, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(window.openMapArchiveFile(QString::fromStdString(map.string())));
        ASSERT_TRUE(window.openTerrainArchiveFile(QString::fromStdString(terrain.string())));
        window.globe()->setView(46.4, 8.0, 60000, 0, -90);
        // Settling first makes sure the archives are in use before they are damaged.
        ASSERT_TRUE(waitSettled(window, 90000));

        for (const auto &path : {map, terrain}) {
            if (fate == Fate::Removed)
                std::filesystem::remove(path);
            else
                std::filesystem::resize_file(path, 40);
        }
        // Somewhere new: every tile there must come from the archives that
        // are gone.
        window.globe()->setView(46.6, 7.6, 20000, 30, -60);
        EXPECT_TRUE(waitSettled(window, 90000));
        // Far outside the terrain archive's area, to check that the map can still move on
        // afterwards.
        window.globe()->setView(-20, 130, 2000000, 0, -90);
        EXPECT_TRUE(waitSettled(window, 90000));
        EXPECT_TRUE(window.isVisible());
    }
}

} // namespace
