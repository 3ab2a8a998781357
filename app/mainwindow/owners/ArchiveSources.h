#pragma once

#include "app/globe/GlobeArchives.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace vesk::app::mainwindow {

// What the archive sources use: the globe's archive opening (each says on
// the status line why a file cannot be used and returns nothing), the
// layers panel's rows, the basemap menu's choices, the user's tilesets, the
// window's messages and its one gate for writing settings. Every member is set.
struct ArchiveSourceHooks {
    // `use`: show a map archive as the basemap at once.
    std::function<std::optional<globe::ArchiveListing>(const QString &path, bool use)> openMap;
    std::function<std::optional<globe::ArchiveListing>(const QString &path)> openTerrain;
    std::function<void(const QString &path)> removeFromGlobe;
    // The layers panel's row of an archive (`basemapId` empty for terrain).
    std::function<void(const QString &path, const QString &basemapId, const QString &name, const QString &details)> showRow;
    std::function<void(const QString &path)> removeRow;
    // A basemap choice for an opened map archive, unless it is listed.
    std::function<void(const QString &basemapId, const QString &name)> offerBasemap;
    std::function<void(const QString &basemapId)> withdrawBasemap;
    // The user's 3D tilesets of earlier sessions opened again; a tileset's
    // stored access token forgotten.
    std::function<void()> restoreTilesets;
    std::function<void(const QString &source)> forgetTilesetToken;
    std::function<void(const QString &text)> setStatus;
    std::function<void(const QString &text)> log;
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
};

// The terrain archives, offline maps and tilesets the user opened, listed
// across runs under "archives/terrain", "archives/maps" and
// "archives/tilesets" (read with QSettings, written through the hooks'
// storeSetting). Opening adds the archive's layers-panel row; removing takes
// it off the globe, out of the lists and out of the panel, never off the
// disk. GUI thread.
class ArchiveSources {
    Q_DECLARE_TR_FUNCTIONS(vesk::app::mainwindow::MainWindow)

public:
    explicit ArchiveSources(ArchiveSourceHooks hooks);

    // Adds a terrarium archive to the terrain and logs it; false (the globe
    // has said why) when it cannot be used.
    bool openTerrainArchiveFile(const QString &path);
    // Opens a PMTiles or MBTiles map archive as the basemap; false (the
    // globe has said why) when it cannot be used.
    bool openMapArchiveFile(const QString &path);
    // Appends `value` to the string list under `key` unless it is there.
    void rememberArchive(const QString &key, const QString &value);
    // Removes every exact occurrence of `value` from the three lists,
    // writing back only those that changed.
    void forgetArchive(const QString &value);
    // A layers-panel row's remove button: off the globe, out of the lists
    // (a tileset's token with it), out of the panel; the file stays.
    void removeArchive(const QString &path);
    // Reopens the terrain archives, offline maps and tilesets of earlier
    // sessions; missing files are logged and skipped (they stay listed).
    void reopenSavedArchives();

private:
    void showArchive(const QString &path, const QString &basemapId, const QString &name, const QString &details);

    ArchiveSourceHooks m_hooks;
};

} // namespace vesk::app::mainwindow
