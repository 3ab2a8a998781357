// The archive sources over recording hooks: what an opened or refused
// archive leaves in the layers panel, the basemap menu and the log; the
// lists kept across runs; removing a row; reopening the last run's archives.
#include "app/mainwindow/owners/ArchiveSources.h"
#include "tests/app/mainwindow/OwnerRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

namespace {

using vesk::app::mainwindow::ArchiveSources;
using vesk::test::Recorder;

// The text each expected row ends with, after the path and the bracketed basemap id. The terrain
// log line carries it too, with two spaces before the bracket.
const QString kListing = "Valley (1.0 MB · z0–12 · png)";

// Reads through a fresh QSettings, the same store the tests seed. A missing key also gives an
// empty list, so isEmpty() covers both "never written" and "written empty".
QStringList stored(const char *key) { return QSettings().value(QString::fromLatin1(key)).toStringList(); }

// Settings outlive a single test, so each test calls this first; otherwise lists left by an
// earlier one would change the results.
void clearLists()
{
    for (const char *key : {"archives/maps", "archives/terrain", "archives/tilesets"})
        QSettings().remove(QString::fromLatin1(key));
}

QString fileIn(const std::filesystem::path &dir, const char *name)
{
    // What counts for reopening is that the file exists: a path missing on disk is skipped before
    // the globe is asked.
    vesk::test::writeFile(dir / name, "not read by the fake globe");
    return QString::fromStdString((dir / name).string());
}

TEST(ArchiveSources, AnOpenedArchiveIsListedAndARefusedOneLeavesNothing)
{
    clearLists();
    Recorder rec;
    // The recorder accepts only the paths listed here, which is why roads.mbtiles is refused
    // further down.
    rec.usable = {"/maps/valley.pmtiles"};
    ArchiveSources sources{rec.archiveHooks()};

    EXPECT_TRUE(sources.openTerrainArchiveFile("/maps/valley.pmtiles"));
    EXPECT_TRUE(sources.openMapArchiveFile("/maps/valley.pmtiles"));
    // The globe is asked first, and the row follows only once it accepts. Terrain alone gives a
    // row with empty brackets; opening the same file as a map reports that row again with its
    // basemap id, then adds the choice. No "store" entry appears, so opening by itself does not
    // put the path in a kept list.
    EXPECT_EQ(rec.calls,
              (QStringList{"terrain /maps/valley.pmtiles", "row /maps/valley.pmtiles [] " + kListing, "map /maps/valley.pmtiles",
                           "row /maps/valley.pmtiles [archive:/maps/valley.pmtiles] " + kListing,
                           "choice archive:/maps/valley.pmtiles Valley"}));
    // QString(kListing) makes a copy because replace() edits in place. The list has one entry, so
    // the map open logs nothing.
    EXPECT_EQ(rec.log, QStringList{"Terrain archive: " + QString(kListing).replace(" (", "  (") +
                                   " — its heights win wherever it has tiles"});

    rec.calls.clear();
    rec.log.clear();
    EXPECT_FALSE(sources.openTerrainArchiveFile("/maps/roads.mbtiles"));
    EXPECT_FALSE(sources.openMapArchiveFile("/maps/roads.mbtiles"));
    // Only the globe was asked: no row, no choice, no log, nothing kept.
    EXPECT_EQ(rec.calls, (QStringList{"terrain /maps/roads.mbtiles", "map /maps/roads.mbtiles"}));
    EXPECT_TRUE(rec.log.isEmpty());
    // Also covers the two successful opens above, which leave the kept lists empty too.
    EXPECT_TRUE(stored("archives/maps").isEmpty());
    EXPECT_TRUE(stored("archives/terrain").isEmpty());
}

TEST(ArchiveSources, ListsKeepEachArchiveOnceAndForgetOnlyWhereListed)
{
    clearLists();
    Recorder rec;
    ArchiveSources sources{rec.archiveHooks()};
    sources.rememberArchive("archives/maps", "/a.pmtiles");
    sources.rememberArchive("archives/maps", "/b.pmtiles");
    // A repeat: the path keeps its first place and nothing is written, so four calls give only
    // three "store" entries.
    sources.rememberArchive("archives/maps", "/a.pmtiles");
    sources.rememberArchive("archives/terrain", "/a.pmtiles");
    EXPECT_EQ(stored("archives/maps"), (QStringList{"/a.pmtiles", "/b.pmtiles"}));
    EXPECT_EQ(rec.calls, (QStringList{"store archives/maps", "store archives/maps", "store archives/terrain"}));

    rec.calls.clear();
    // Takes no list name: the path leaves both lists that hold it, while /b.pmtiles stays.
    sources.forgetArchive("/a.pmtiles");
    EXPECT_EQ(stored("archives/maps"), QStringList{"/b.pmtiles"});
    EXPECT_TRUE(stored("archives/terrain").isEmpty());
    // The tileset list did not hold it and is not written.
    EXPECT_EQ(rec.calls, (QStringList{"store archives/maps", "store archives/terrain"}));
}

TEST(ArchiveSources, RemovingARowTakesTheArchiveOutOfEverythingButTheDisk)
{
    clearLists();
    const QString tileset = "https://tiles.example/city/tileset.json";
    // Seeded straight through QSettings, so the setup leaves no "store" entry in the recorder.
    QSettings().setValue("archives/tilesets", QStringList{tileset});
    QSettings().setValue("archives/maps", QStringList{"/maps/valley.pmtiles"});
    const struct {
        QString path;
        QStringList calls;
    } cases[] = {
        {"/maps/valley.pmtiles",
         {"unload /maps/valley.pmtiles", "store archives/maps", "unchoice archive:/maps/valley.pmtiles",
          "unrow /maps/valley.pmtiles"}},
        // A tileset's stored token goes with it.
        {tileset,
         {"unload " + tileset, "store archives/tilesets", "untoken " + tileset, "unchoice archive:" + tileset,
          "unrow " + tileset}},
    };
    for (const auto &c : cases) {
        Recorder rec;
        ArchiveSources sources{rec.archiveHooks()};
        sources.removeArchive(c.path);
        // The order counts as well: the archive is unloaded first, then its list is written, and
        // its row goes last.
        EXPECT_EQ(rec.calls, c.calls) << c.path.toStdString();
        EXPECT_EQ(rec.status, QStringList{"Removed from the list: " + QDir::toNativeSeparators(c.path) +
                                          " \u2014 the file itself is untouched"});
    }
    EXPECT_TRUE(stored("archives/maps").isEmpty());
    EXPECT_TRUE(stored("archives/tilesets").isEmpty());
}

TEST(ArchiveSources, ReopeningSkipsMissingFilesAndKeepsThemListed)
{
    clearLists();
    const auto dir = vesk::test::makeTempDir("archives");
    const QString relief = fileIn(dir, "relief.pmtiles");
    const QString broken = fileIn(dir, "broken.pmtiles");
    const QString valley = fileIn(dir, "valley.pmtiles");
    const QString goneTerrain = QString::fromStdString((dir / "gone-terrain.pmtiles").string());
    const QString goneMap = QString::fromStdString((dir / "gone-map.pmtiles").string());
    // One entry for each outcome: goneTerrain is never passed to the globe, relief gets a row, and
    // broken exists but is refused, so it is asked for and gets no row.
    const QStringList terrain{goneTerrain, relief, broken};
    const QStringList maps{valley, goneMap};
    QSettings().setValue("archives/terrain", terrain);
    QSettings().setValue("archives/maps", maps);

    Recorder rec;
    rec.usable = {relief, valley};
    ArchiveSources sources{rec.archiveHooks()};
    sources.reopenSavedArchives();

    // Map archives come back as choices: the stored basemap decides what shows.
    EXPECT_EQ(rec.calls, (QStringList{"terrain " + relief, "row " + relief + " [] " + kListing, "terrain " + broken,
                                      "map-choice " + valley, "row " + valley + " [archive:" + valley + "] " + kListing,
                                      "choice archive:" + valley + " Valley", "tilesets"}));
    // Two missing files and one opened terrain make three lines; the refused broken.pmtiles adds
    // none. Terrain is handled before maps, which fixes the order.
    EXPECT_EQ(rec.log.size(), 3);
    EXPECT_EQ(rec.log.value(0), "Terrain archive not found, skipped: " + QDir::toNativeSeparators(goneTerrain));
    EXPECT_TRUE(rec.log.value(1).startsWith("Terrain archive: Valley"));
    EXPECT_EQ(rec.log.value(2), "Offline map not found, skipped: " + QDir::toNativeSeparators(goneMap));
    // Missing and refused entries both stay, in their old order, so a later run tries them again.
    EXPECT_EQ(stored("archives/terrain"), terrain);
    EXPECT_EQ(stored("archives/maps"), maps);
}

} // namespace
