// A map archive cut short on its way (a copy or download that stopped) is
// refused at once with a sentence that names the file, whether the user
// opens it or a project names it, and is never made a grey basemap. One cut
// inside its tile data still shows the tiles it holds, and says that part
// of the file is missing.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;

namespace {

namespace fs = std::filesystem;

QString qs(const fs::path &path) { return QString::fromStdString(path.string()); }

// An archive of zooms 0 to 2 whose tiles all differ; its first tile comes
// first in the file.
void writeThreeZooms(const fs::path &path)
{
    vesk::style::PmTilesWriter writer;
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(2, 0, 2)), error)) << error;
    for (int z = 0; z <= 2; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                ASSERT_TRUE(writer.addTile(z, x, y, vesk::test::solidPngTile(qRgb(40 * z, 20 * x + 10, 20 * y + 10))));
    ASSERT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
}

TEST_F(MainWindowTest, ACutArchiveIsRefusedWithItsCauseByHandAndByAProject)
{
    ::setenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp", 1);
    ::setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 1);
    const fs::path dir = vesk::test::makeTempDir("cut-archives");
    const fs::path whole = dir / "valley.pmtiles";
    writeThreeZooms(whole);
    const std::string bytes = vesk::test::readFile(whole);
    const fs::path cut = dir / "cut.pmtiles";
    vesk::test::writeFile(cut, bytes.substr(0, 300));
    const QString wholeSize = QLocale(QLocale::English).toString(qlonglong(bytes.size()));
    const QString damaged = QStringLiteral("\"%1\" is damaged: the file ends after 300 of the %2 bytes its header names, "
                                           "and no tile in it is whole. Copy or download it again.");
    const QString project = qs(dir / "valley.veskproj");

    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = false;
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString basemap = window.globe()->basemapId();

        // Opened by hand: refused at once, named, the basemap kept.
        EXPECT_FALSE(window.openMapArchiveFile(qs(cut)));
        EXPECT_EQ(window.statusBarOwner()->statusText(), damaged.arg(qs(cut), wholeSize));
        EXPECT_EQ(window.globe()->basemapId(), basemap);
        EXPECT_FALSE(window.globe()->archiveInfo(QStringLiteral("archive:") + qs(cut)));

        // Cut inside its tile data, after the first tile: opened, and said.
        const fs::path partly = dir / "partly.pmtiles";
        const std::size_t firstTile = vesk::test::solidPngTile(qRgb(0, 10, 10)).size();
        vesk::test::writeFile(partly, bytes.substr(0, 81920 + firstTile + 5));
        EXPECT_TRUE(window.openMapArchiveFile(qs(partly))) << window.statusBarOwner()->statusText().toStdString();
        EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + qs(partly));
        const QString missing =
            QStringLiteral("\"%1\" is cut short: the file ends after %2 of the %3 bytes its header names, so the map "
                           "shows only the tiles in the part that is there. Copy or download it again to see the rest.")
                .arg(qs(partly), QLocale(QLocale::English).toString(qlonglong(81920 + firstTile + 5)), wholeSize);
        EXPECT_TRUE(vesk::test::logTexts(window).contains(missing)) << vesk::test::logTexts(window).join('\n').toStdString();

        // A project over the whole archive, saved before the file is cut.
        ASSERT_TRUE(window.openMapArchiveFile(qs(whole))) << window.statusBarOwner()->statusText().toStdString();
        ASSERT_TRUE(window.workbench()->saveProject(project));
    }
    vesk::test::writeFile(whole, bytes.substr(0, 300));
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = false;
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString basemap = window.globe()->basemapId();
        window.workbench()->openProject(project);
        EXPECT_EQ(window.statusBarOwner()->statusText(),
                  QStringLiteral("The map archive %1 that the project shows could not be opened (%2); the map keeps its "
                                 "current basemap.")
                      .arg(qs(whole), damaged.arg(qs(whole), wholeSize)));
        EXPECT_EQ(window.globe()->basemapId(), basemap);
        EXPECT_FALSE(window.globe()->archiveInfo(QStringLiteral("archive:") + qs(whole)));
    }
}

} // namespace
