// A project saved over offline maps, reopened by the next run of the window
// with no network: the map archive it names is opened again and chosen, the
// terrain archives come back with the window's own session, and the map
// looks as it did when it was saved. Archives gone since then are named.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "tests/app/mainwindow/WindowSettled.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <cstdlib>
#include <filesystem>

using namespace vesk::app::mainwindow;

namespace {

using vesk::test::waitSettled;

// The mean difference of the two pictures over every channel, 0 … 255.
double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

struct Window {
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    explicit Window(bool keep)
    {
        window.keepSettings = keep;
        window.resize(900, 640);
        window.show();
    }
};

vesk::gis::document::GisLayer drawnLayer()
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Search area");
    layer.editable = true;
    layer.features.name = "Search area";
    layer.features.kind = vesk::gis::GeometryKind::Point;
    layer.features.fields = {{"name", vesk::gis::FieldType::Text}};
    layer.features.features.push_back({1, vesk::gis::makePoint(8.0, 46.4), {std::string("base")}});
    return layer;
}

TEST(ProjectArchives, AProjectReopensOfflineWithItsMapAndTerrainArchives)
{
    // No network: every online source points at a closed port.
    ::setenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp", 1);
    ::setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 1);
    QSettings().clear();
    const auto dir = vesk::test::makeTempDir("project-archives");
    const auto map = dir / "world.pmtiles";
    const auto terrain = dir / "relief.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(map, 2, qRgb(40, 170, 60)), "");
    ASSERT_EQ(vesk::test::writeTerrariumArchive(
                  terrain, 45.9, 7.3, 47.0, 8.7, 6, 10,
                  [](double lat, double lon) { return 1500.0 + 1200.0 * std::sin(lat * 40.0) * std::cos(lon * 30.0); }),
              "");
    const QString mapPath = QString::fromStdString(map.string());
    const QString terrainPath = QString::fromStdString(terrain.string());
    const QString project = QString::fromStdString((dir / "valley.veskproj").string());

    QImage saved;
    {
        Window first(true);
        MainWindow &window = first.window;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(window.openMapArchiveFile(mapPath));
        ASSERT_TRUE(window.openTerrainArchiveFile(terrainPath));
        window.workbench()->document()->addLayer(drawnLayer());
        window.globe()->setView(46.4, 8.0, 45000, 20, -35);
        ASSERT_TRUE(waitSettled(window, 90000));
        ASSERT_TRUE(window.workbench()->saveProject(project));
        saved = window.globe()->grabFramebuffer();
        window.close(); // the window's session: layout, basemap and terrain archives
    }

    // The next run: a fresh window, the project opened on it.
    {
        Window second(false);
        MainWindow &window = second.window;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Whatever the session chose, the project decides.
        window.globe()->setBasemap(QString::fromStdString(vesk::map::overlays::defaultBasemapId()));
        ASSERT_TRUE(window.workbench()->openProject(project));
        EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + mapPath);
        EXPECT_EQ(window.globe()->terrainArchivePaths(), QStringList{terrainPath});
        ASSERT_EQ(window.workbench()->document()->layers().size(), 1u);
        EXPECT_EQ(window.workbench()->document()->layers()[0]->name, QStringLiteral("Search area"));
        ASSERT_TRUE(waitSettled(window, 90000));
        const QImage reopened = window.globe()->grabFramebuffer();
        EXPECT_LT(meanDifference(saved, reopened), 4.0) << "the reopened map does not look as it was saved";
        const QRgb centre = reopened.pixel(reopened.width() / 2, reopened.height() * 2 / 3);
        EXPECT_GT(qGreen(centre), qRed(centre) + 40) << "the archive's green ground is not shown";
    }

    // Both archives gone: the next run says which, and the project's layers still come back.
    std::filesystem::remove(terrain);
    std::filesystem::rename(map, dir / "moved.pmtiles");
    {
        Window third(false);
        MainWindow &window = third.window;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QStringList started = window.statusBarOwner()->logLines();
        EXPECT_TRUE(started.join('\n').contains(
            QStringLiteral("The terrain archive %1 of the last session was not found").arg(terrainPath)))
            << started.join('\n').toStdString();
        EXPECT_TRUE(window.globe()->terrainArchivePaths().isEmpty());
        ASSERT_TRUE(window.workbench()->openProject(project));
        // Each missing archive in a sentence of its own; the project's
        // terrain archive is named last.
        const QStringList lines = window.statusBarOwner()->logLines();
        EXPECT_TRUE(lines.join('\n').contains(
            QStringLiteral("The map archive %1 that the project shows was not found; the map keeps its current basemap.")
                .arg(mapPath)))
            << lines.join('\n').toStdString();
        EXPECT_EQ(window.statusBarOwner()->statusText(),
                  QStringLiteral("The terrain archive %1 that the project uses was not found; the map is drawn "
                                 "without its heights.")
                      .arg(terrainPath));
        EXPECT_EQ(window.workbench()->document()->layers().size(), 1u);
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(ProjectArchives, AProjectBringsBackItsTerrainArchiveAndNamesItWhenMoved)
{
    ::setenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp", 1);
    ::setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 1);
    QSettings().clear();
    const auto dir = vesk::test::makeTempDir("project-terrain");
    const auto terrain = dir / "relief.pmtiles";
    ASSERT_EQ(vesk::test::writeTerrariumArchive(terrain, 45.9, 7.3, 47.0, 8.7, 6, 10,
                                                [](double lat, double) { return 1500.0 + 100.0 * lat; }),
              "");
    const QString terrainPath = QString::fromStdString(terrain.string());
    const QString project = QString::fromStdString((dir / "valley.veskproj").string());
    {
        Window first(true);
        MainWindow &window = first.window;
        ASSERT_TRUE(window.openTerrainArchiveFile(terrainPath));
        ASSERT_TRUE(window.workbench()->saveProject(project));
        // The terrain's row closed: the window forgets it, only the project names it.
        window.archives()->removeArchive(terrainPath);
        EXPECT_TRUE(window.globe()->terrainArchivePaths().isEmpty());
        window.close();
    }
    // Named beside the project, relative to it.
    const QString text = QString::fromStdString(vesk::test::readFile(dir / "valley.veskproj"));
    EXPECT_TRUE(text.contains(QStringLiteral("\"relief.pmtiles\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(terrainPath)) << text.toStdString();
    {
        Window second(false);
        MainWindow &window = second.window;
        EXPECT_TRUE(window.globe()->terrainArchivePaths().isEmpty());
        ASSERT_TRUE(window.workbench()->openProject(project));
        EXPECT_EQ(window.globe()->terrainArchivePaths(), QStringList{terrainPath});
        // Opened again by a second opening of the project: still once.
        ASSERT_TRUE(window.workbench()->openProject(project));
        EXPECT_EQ(window.globe()->terrainArchivePaths(), QStringList{terrainPath});
    }
    // The project's folder moved whole: the archive is found beside it.
    const auto moved = vesk::test::makeTempDir("project-terrain-moved");
    std::filesystem::rename(terrain, moved / "relief.pmtiles");
    std::filesystem::rename(dir / "valley.veskproj", moved / "valley.veskproj");
    {
        Window third(false);
        MainWindow &window = third.window;
        ASSERT_TRUE(window.workbench()->openProject(QString::fromStdString((moved / "valley.veskproj").string())));
        EXPECT_EQ(window.globe()->terrainArchivePaths(),
                  QStringList{QString::fromStdString((moved / "relief.pmtiles").string())});
    }
    // The archive moved away from the project: the sentence names the file looked for.
    std::filesystem::rename(moved / "relief.pmtiles", dir / "elsewhere.pmtiles");
    {
        Window fourth(false);
        MainWindow &window = fourth.window;
        ASSERT_TRUE(window.workbench()->openProject(QString::fromStdString((moved / "valley.veskproj").string())));
        EXPECT_TRUE(window.globe()->terrainArchivePaths().isEmpty());
        EXPECT_EQ(window.statusBarOwner()->statusText(),
                  QStringLiteral("The terrain archive %1 that the project uses was not found; the map is drawn "
                                 "without its heights.")
                      .arg(QString::fromStdString((moved / "relief.pmtiles").string())));
    }
}

} // namespace
