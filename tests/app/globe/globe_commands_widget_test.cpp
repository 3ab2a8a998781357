// The window's globe commands as the command line drives them: terrain and
// map archives, going to typed coordinates, and camera distance and tilt.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "tests/app/mainwindow/WindowLog.h"
#include "app/globe/GlobeView.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using vesk::app::mainwindow::MainWindow;

// Makes an archive holding one tile of the given type and returns its path. A failed write is
// recorded as a test failure, but the path still comes back, so a later open fails as well.
std::filesystem::path writeArchive(const std::filesystem::path &dir, const char *name, std::uint8_t tileType)
{
    const auto path = dir / name;
    EXPECT_EQ(vesk::test::writeOneTileArchive(path, tileType, qRgb(132, 0, 0)), "");
    return path;
}

using vesk::test::logTexts;

TEST(GlobeCommands, GoToReadsCoordinatesAndFlies)
{
    MainWindow window{vesk::test::engineServices()};
    // Each row gives the typed text, whether it flies, and the one line expected. For "-110.8,
    // 43.7" the first number cannot be a latitude, being beyond 90, so the pair is read the other
    // way round and the log line says so.
    const struct {
        const char *text;
        bool flies;
        const char *logLine; // or the status line when it does not fly
        double lat, lon;
    } cases[] = {
        {"43.7, -110.8", true, "Go to 43.70000°, -110.80000°  (DECIMAL)", 43.7, -110.8},
        {"  12.5 -3.25 ", true, "Go to 12.50000°, -3.25000°  (DECIMAL)", 12.5, -3.25},
        {"-110.8, 43.7", true, "Go to 43.70000°, -110.80000°  (DECIMAL) — read as longitude, latitude and swapped", 43.7, -110.8},
        {"  somewhere nice ", false, "\"somewhere nice\" is not a coordinate this can read — decimal degrees, DMS, UTM or MGRS.",
         0, 0},
        {"   ", false, "", 0, 0}, // blank: no message at all
    };
    // All rows share one window, so the log length and status text are taken before each call, and
    // the checks look only at what that call changed.
    for (const auto &c : cases) {
        const int before = int(window.statusBarOwner()->logLines().size());
        const QString statusBefore = window.statusBarOwner()->statusText();
        EXPECT_EQ(window.globeCommands()->goToText(QString::fromUtf8(c.text)), c.flies) << c.text;
        if (c.flies) {
            // A flight adds exactly one log line. The check is fatal because the next one reads
            // the last line and would otherwise compare one from an earlier row.
            ASSERT_EQ(window.statusBarOwner()->logLines().size(), before + 1) << c.text;
            EXPECT_EQ(logTexts(window).last(), QString::fromUtf8(c.logLine)) << c.text;
            EXPECT_TRUE(window.globeCommands()->viewChosen());
        } else {
            // With an empty expected line the status text must be the one from before the call, so
            // blank input leaves the old message standing.
            EXPECT_EQ(window.statusBarOwner()->statusText(), *c.logLine ? QString::fromUtf8(c.logLine) : statusBefore) << c.text;
            // Cutting the log at the earlier length keeps the "Go to" lines of previous rows out
            // of the search.
            EXPECT_FALSE(logTexts(window).mid(before).join('\n').contains("Go to")) << c.text;
        }
    }
}

// The calls build on each other: each changes what it is given, and an empty optional must leave
// that value as the previous call set it. The second call passes only a pitch, so the range stays
// at 250,000.
TEST(GlobeCommands, RangeAndPitchKeepThePlace)
{
    MainWindow window{vesk::test::engineServices()};
    window.globe()->setView(10, 20, 5'000, 15, -45);
    window.commands().setCameraRangePitch(250'000, -70);
    EXPECT_NEAR(window.globe()->range(), 250'000, 1e-6);
    EXPECT_NEAR(window.globe()->pitch(), -70, 1e-6);
    EXPECT_NEAR(window.globe()->latitude(), 10, 1e-9);
    EXPECT_NEAR(window.globe()->heading(), 15, 1e-9);
    window.commands().setCameraRangePitch(std::nullopt, -30);
    EXPECT_NEAR(window.globe()->range(), 250'000, 1e-6);
    EXPECT_NEAR(window.globe()->pitch(), -30, 1e-6);
    // The range is clamped rather than refused: 1e12 ends at 40,000,000.
    window.commands().setCameraRangePitch(1e12, std::nullopt);
    EXPECT_NEAR(window.globe()->range(), 40'000'000, 1e-6) << "the globe's own limit";
}

TEST(GlobeCommands, TerrainArchivesAreLoggedOrRefused)
{
    MainWindow window{vesk::test::engineServices()};
    const auto dir = vesk::test::makeTempDir("archives");
    // The log shows the file name as a title, without its extension and with the underscore as a
    // space: flat_relief.pmtiles becomes "flat relief".
    const QString relief = QString::fromStdString(writeArchive(dir, "flat_relief.pmtiles", 2).string());
    const QString roads = QString::fromStdString(writeArchive(dir, "roads.mbtiles.pmtiles", 1).string());

    ASSERT_TRUE(window.openTerrainArchiveFile(relief));
    const QString line = logTexts(window).last();
    // Only the start and end of the line are compared, which leaves the text after the bracket
    // free. The zoom range is z0–0 because the archive holds a single tile.
    EXPECT_TRUE(line.startsWith("Terrain archive: flat relief  (")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QString::fromUtf8(" · z0–0 · png) — its heights win wherever it has tiles"))) << line.toStdString();

    // Both archives are written the same way but for the tile type, and type 1 is refused as
    // vector tiles. The message quotes the whole file name, both extensions included.
    EXPECT_FALSE(window.openTerrainArchiveFile(roads));
    EXPECT_EQ(logTexts(window).last(),
              QString::fromUtf8("\"roads.mbtiles.pmtiles\" holds vector tiles, and a terrain archive holds terrarium images."));
    EXPECT_FALSE(window.openTerrainArchiveFile(QString::fromStdString((dir / "missing.pmtiles").string())));
    EXPECT_TRUE(logTexts(window).last().endsWith("could not be opened")) << logTexts(window).last().toStdString();

    // A map archive becomes the basemap; an unknown basemap id is refused with its message.
    EXPECT_FALSE(window.openMapArchiveFile(QString::fromStdString((dir / "missing.mbtiles").string())));
    // This refusal is read from the status line, not from the log as the archive messages are.
    window.commands().setBasemapById("no-such-basemap");
    EXPECT_EQ(window.statusBarOwner()->statusText(), QString::fromUtf8("No basemap with id 'no-such-basemap' — ignoring."));
}

} // namespace
