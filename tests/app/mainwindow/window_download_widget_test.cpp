// The offline download page in the main window: opening it, the command
// line's area download through the pane's hooks against a tile server on
// 127.0.0.1, and the archives remembered across runs.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/DownloadWiring.h"
#include "tests/support/ResultReading.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/kit/SidePanel.h"
#include "map/overlays/OverlayFactories.h"
#include "offline/ui/DownloadAreaPane.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

using namespace vesk::app::mainwindow;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;

namespace {

using vesk::test::logTexts;

// Gives each test empty settings, a new folder and its own tile server. The windows find the
// server through environment variables, so a test builds its window in its body, after SetUp has
// set them.
class WindowDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        // The handler looks at failTiles on each request, so a test can switch to failing tiles
        // after the server has started.
        tiles = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &r) {
            LoopbackHttpServer::Response response;
            // rfind with position 0 tests for a prefix: "/packages/index.json" matches and
            // "/terrain/0/0/0.webp" does not. The package index is thus answered with 404 in every
            // test.
            if (failTiles || r.path.rfind("/packages/", 0) == 0) {
                response.status = 404;
                return response;
            }
            response.body = vesk::test::solidPngTile(qRgb(30, 120, 200));
            return response;
        });
        // The server's address is known only once it runs, so the variables are set after it is
        // made.
        qputenv("VESK_AREA_TILE_HOST", QByteArray::fromStdString(tiles->url("")));
        qputenv("VESK_TERRAIN_TILES", QByteArray::fromStdString(tiles->url("/terrain/{z}/{x}/{y}.webp")));
        qputenv("VESK_PACKAGE_INDEX", QByteArray::fromStdString(tiles->url("/packages/index.json")));
        folder = QString::fromStdString(vesk::test::makeTempDir("areas").string());
    }
    void TearDown() override
    {
        // The variables belong to the process, and a later test would otherwise be sent to a
        // server that is gone.
        qunsetenv("VESK_AREA_TILE_HOST");
        qunsetenv("VESK_TERRAIN_TILES");
        qunsetenv("VESK_PACKAGE_INDEX");
        QSettings().clear();
    }

    // Atomic because the test sets it while the server's handler may read it. Declared before the
    // server, so it is destroyed after it and the handler cannot outlive the flag.
    std::atomic<bool> failTiles{false};
    std::unique_ptr<LoopbackHttpServer> tiles;
    QString folder;
};

// Writes an archive with a single tile at zoom 0 and returns its path, or an empty string when any
// step fails; callers check for that before they use the path.
QString writeArchive(const QString &path)
{
    vesk::style::PmTilesWriter writer;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path.toStdString(), vesk::test::worldArchiveOptions(2, 0, 0)), error))
        return QString();
    const std::string tile = vesk::test::solidPngTile(qRgb(40, 160, 60));
    // finish runs only if the tile was added, and the path is handed out only if finish succeeded
    // too.
    if (!writer.addTile(0, 0, 0, tile) || !vesk::test::optionalOf(writer.finish(), error))
        return QString();
    return path;
}

} // namespace

// Opens the page in two ways, by pane name and by menu action, and checks that showing it does not
// start a download.
TEST_F(WindowDownloadTest, PanelOptionAndActionShowTheDownloadPage)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_TRUE(window.showPane(QStringLiteral("Download")));
    ASSERT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.download()->page());
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(window.download()->pane()));
    // Leaves the page first, so that the action has to bring it back by itself.
    window.showSidePage(-1);
    window.action(QString::fromUtf8("&Download Area…"))->trigger();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.download()->page());
    EXPECT_FALSE(window.isDownloadRunning());
}

TEST_F(WindowDownloadTest, UnreadableBoxTextsChangeNothing)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // A box needs exactly four numbers: these have too few, too many, an empty field, a word for a
    // number, no text at all, and a single word. One window takes them all, so a trace left by one
    // text would show in the next turn.
    for (const char *box : {"1,2,3", "1,2,3,4,5", "1,,3,4", "north,2,3,4", "", "none"}) {
        SCOPED_TRACE(box);
        EXPECT_FALSE(window.commands().startDownloadArea(QString::fromLatin1(box), QStringLiteral("0-1"), QStringLiteral("osm"),
                                                         QStringLiteral("off"), folder));
        EXPECT_TRUE(window.shell().sidePanel->isHidden()) << "the page stays closed";
        EXPECT_FALSE(window.isDownloadRunning());
    }
}

TEST_F(WindowDownloadTest, CommandLineDownloadOpensAndRemembersTheSavedMap)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        // Without this the second turn would start with the archive and folder that the first turn
        // stored.
        QSettings().clear();
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // Set before the download starts, because the map is opened and remembered as part of
        // finishing it.
        window.setKeepSettings(keep);
        // The spy is connected before the start, so a signal sent early is not missed.
        QSignalSpy done(window.download()->pane(), &vesk::offline::ui::DownloadAreaPane::allDone);
        // A reversed pair of edges is put in order; spaces around the numbers are fine.
        ASSERT_TRUE(window.commands().startDownloadArea(QStringLiteral(" 46.91, 7.41 ,46.90,7.40"), QStringLiteral("0-1"),
                                                        QStringLiteral("osm"), QStringLiteral("off"), folder));
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.download()->page());
        EXPECT_TRUE(window.isDownloadRunning());
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 20000));
        // The first argument of the first signal tells whether the download succeeded.
        EXPECT_TRUE(done.at(0).at(0).toBool());
        EXPECT_FALSE(window.isDownloadRunning());

        // The pane's log and open hooks reached the window: the saved map is the basemap now.
        const QStringList log = logTexts(window);
        bool started = false;
        // Looks for the start of the line and its target folder only, so the wording between them
        // is free to change. The log shows the folder with native separators.
        for (const QString &line : log)
            started = started || (line.startsWith(QStringLiteral("Downloading ")) &&
                                  line.contains(QStringLiteral(" to ") + QDir::toNativeSeparators(folder)));
        EXPECT_TRUE(started) << log.join('\n').toStdString();
        const QString basemap = window.globe()->basemapId();
        ASSERT_TRUE(basemap.startsWith(QStringLiteral("archive:"))) << basemap.toStdString();
        // "archive:" is 8 characters long, so what follows is the path of the saved map.
        const QString path = basemap.mid(8);
        EXPECT_TRUE(path.startsWith(folder));
        // With keep false the map is still opened as the basemap, but its path is not stored.
        EXPECT_EQ(QSettings().value(QStringLiteral("archives/maps")).toStringList(), keep ? QStringList{path} : QStringList{});
        EXPECT_EQ(QSettings().contains(QStringLiteral("offline/downloadFolder")), keep)
            << "the pane's own settings go through the window too";
    }
}

TEST_F(WindowDownloadTest, FailedDownloadIsToldOnTheStatusLine)
{
    // Set before the download starts, so every tile request gets a 404.
    failTiles = true;
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QSignalSpy done(window.download()->pane(), &vesk::offline::ui::DownloadAreaPane::allDone);
    ASSERT_TRUE(window.commands().startDownloadArea(QStringLiteral("46.90,7.40,46.91,7.41"), QStringLiteral("0-1"),
                                                    QStringLiteral("osm"), QStringLiteral("off"), folder));
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(window.statusBarOwner()->statusText(),
              QString::fromUtf8("Download failed: No tiles downloaded — check your connection and try again."));
    // A failed download must open no archive, and the list of remembered maps is not even created.
    EXPECT_FALSE(window.globe()->basemapId().startsWith(QStringLiteral("archive:")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("archives/maps")));
}

TEST_F(WindowDownloadTest, SavedArchivesReopenAndMissingOnesAreSkippedWithALogLine)
{
    const QString kept = writeArchive(QDir(folder).filePath(QStringLiteral("valley.pmtiles")));
    ASSERT_FALSE(kept.isEmpty());
    const QString goneMap = QDir(folder).filePath(QStringLiteral("gone.pmtiles"));
    const QString goneTerrain = QDir(folder).filePath(QStringLiteral("gone-terrain.pmtiles"));
    // The missing map comes first, so the test also shows that skipping it does not keep the next
    // one from opening.
    const QStringList maps{goneMap, kept};
    // Stored before the window is built, because the constructor reads the lists and opens the
    // archives.
    QSettings().setValue(QStringLiteral("archives/maps"), maps);
    QSettings().setValue(QStringLiteral("archives/terrain"), QStringList{goneTerrain});

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QStringList log = logTexts(window);
    EXPECT_TRUE(log.contains(QStringLiteral("Terrain archive not found, skipped: %1").arg(QDir::toNativeSeparators(goneTerrain))))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Offline map not found, skipped: %1").arg(QDir::toNativeSeparators(goneMap))));
    // The file that exists must not be reported as missing along with the other.
    EXPECT_FALSE(log.contains(QStringLiteral("Offline map not found, skipped: %1").arg(QDir::toNativeSeparators(kept))));
    // The map that exists is offered as a basemap but not made the current one.
    QStringList archiveChoices;
    // The group also holds the online basemaps, so only ids with the archive prefix are collected.
    for (QAction *choice : window.menus().basemapGroup->actions())
        if (choice->data().toString().startsWith(QStringLiteral("archive:")))
            archiveChoices << choice->data().toString();
    EXPECT_EQ(archiveChoices, QStringList{QStringLiteral("archive:") + kept});
    EXPECT_NE(window.globe()->basemapId(), QStringLiteral("archive:") + kept);
    // Missing files stay listed, so they come back when the file does.
    EXPECT_EQ(QSettings().value(QStringLiteral("archives/maps")).toStringList(), maps);
    EXPECT_EQ(QSettings().value(QStringLiteral("archives/terrain")).toStringList(), QStringList{goneTerrain});
}

TEST_F(WindowDownloadTest, SavedArchiveThatIsTheSavedBasemapIsChosenAgain)
{
    const QString kept = writeArchive(QDir(folder).filePath(QStringLiteral("ridge.pmtiles")));
    ASSERT_FALSE(kept.isEmpty());
    QSettings().setValue(QStringLiteral("archives/maps"), QStringList{kept});
    // The saved basemap id holds the same path as the archive list; the id can be chosen only
    // because that archive is opened again in the same start.
    QSettings().setValue(QStringLiteral("map/basemap"), QStringLiteral("archive:") + kept);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + kept);
}

TEST_F(WindowDownloadTest, MapsOpenedByHandAreRememberedOnceAndComeBackNextTime)
{
    const QString path = writeArchive(QDir(folder).filePath(QStringLiteral("pass.pmtiles")));
    ASSERT_FALSE(path.isEmpty());
    const QString broken = QDir(folder).filePath(QStringLiteral("broken.pmtiles"));
    vesk::test::writeFile(broken.toStdString(), "not an archive");
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        QString answer;
        // The hook returns the variable by reference capture, so each new value of answer is what
        // the next trigger gets.
        window.dialogs.openFileDialog = [&](const QString &, const QString &) { return answer; };
        QAction *open = window.action(QString::fromUtf8("Open &Offline Map…"));
        // The broken file goes first and must not stop the good one after it; the good one then
        // comes twice. Three triggers leave a list of one path.
        for (const QString &choice : {broken, path, path}) {
            answer = choice;
            open->trigger();
        }
        EXPECT_EQ(QSettings().value(QStringLiteral("archives/maps")).toStringList(), QStringList{path})
            << "an archive that does not open is not remembered, and one opened twice is listed once";
    }
    // Built after the first window is gone, so its one archive choice can come only from the
    // settings.
    MainWindow again{vesk::test::engineServicesWithOverlays()};
    QStringList archiveChoices;
    for (QAction *choice : again.menus().basemapGroup->actions())
        if (choice->data().toString().startsWith(QStringLiteral("archive:")))
            archiveChoices << choice->data().toString();
    EXPECT_EQ(archiveChoices, QStringList{QStringLiteral("archive:") + path});
}
