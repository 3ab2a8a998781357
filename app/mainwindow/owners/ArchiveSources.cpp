/*
 * Opens terrain and map archives through the hooks, shows a row for each, and offers maps as
 * basemaps. The lists of saved archives are read straight from QSettings but written through the
 * storeSetting hook, so both must reach the same store. Opening does not save a path;
 * rememberArchive() is a separate step. At start-up reopenSavedArchives() goes through the saved
 * lists, and removeArchive() undoes both the showing and the saving.
 */
#include "app/mainwindow/owners/ArchiveSources.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace vesk::app::mainwindow {

ArchiveSources::ArchiveSources(ArchiveSourceHooks hooks) : m_hooks(std::move(hooks)) {}

bool ArchiveSources::openTerrainArchiveFile(const QString &path)
{
    const auto info = m_hooks.openTerrain(path);
    if (!info)
        return false;
    // Terrain is not a basemap, so the id is left empty and showArchive() adds the row without
    // offering a choice.
    showArchive(path, QString(), info->title, info->details);
    m_hooks.log(tr("Terrain archive: %1  (%2) — its heights win wherever it has tiles").arg(info->title, info->details));
    return true;
}

bool ArchiveSources::openMapArchiveFile(const QString &path)
{
    // True asks the globe to show the map at once, whereas reopening saved maps passes false.
    const auto info = m_hooks.openMap(path, true);
    if (!info)
        return false; // the globe has said why
    showArchive(path, info->id, info->title, info->details);
    return true;
}

void ArchiveSources::showArchive(const QString &path, const QString &basemapId, const QString &name, const QString &details)
{
    m_hooks.showRow(path, basemapId, name, details);
    if (!basemapId.isEmpty())
        m_hooks.offerBasemap(basemapId, name);
}

void ArchiveSources::rememberArchive(const QString &key, const QString &value)
{
    QStringList list = QSettings().value(key).toStringList();
    // Entries are compared as exact strings, so the same file under two spellings of its path is
    // stored twice.
    if (list.contains(value))
        return;
    list.append(value);
    m_hooks.storeSetting(key, list);
}

void ArchiveSources::forgetArchive(const QString &value)
{
    for (const char *key : {"archives/maps", "archives/terrain", "archives/tilesets"}) {
        const QString name = QString::fromLatin1(key);
        QStringList list = QSettings().value(name).toStringList();
        // Only a list that really held the value is written back.
        if (list.removeAll(value) > 0)
            m_hooks.storeSetting(name, list);
    }
}

void ArchiveSources::removeArchive(const QString &path)
{
    // Read before forgetArchive() takes the path off the list; afterwards a tileset could not be
    // told apart and its token would stay behind.
    const bool tileset = QSettings().value(QStringLiteral("archives/tilesets")).toStringList().contains(path);
    m_hooks.removeFromGlobe(path);
    forgetArchive(path);
    if (tileset)
        m_hooks.forgetTilesetToken(path);
    // The id is rebuilt from the path, so it has to equal the one openMap gave when the map was
    // offered.
    m_hooks.withdrawBasemap(QStringLiteral("archive:") + path);
    m_hooks.removeRow(path);
    m_hooks.setStatus(tr("Removed from the list: %1 \u2014 the file itself is untouched").arg(QDir::toNativeSeparators(path)));
}

void ArchiveSources::reopenSavedArchives()
{
    QSettings settings;
    // A missing file is logged and skipped but stays in the saved list, so an archive on an
    // unplugged drive comes back at a later start.
    for (const QString &path : settings.value(QStringLiteral("archives/terrain")).toStringList()) {
        if (QFileInfo::exists(path))
            openTerrainArchiveFile(path);
        else
            m_hooks.log(tr("Terrain archive not found, skipped: %1").arg(QDir::toNativeSeparators(path)));
    }
    for (const QString &path : settings.value(QStringLiteral("archives/maps")).toStringList()) {
        if (!QFileInfo::exists(path)) {
            m_hooks.log(tr("Offline map not found, skipped: %1").arg(QDir::toNativeSeparators(path)));
            continue;
        }
        // Reopened as a choice only: the stored basemap decides what is shown.
        if (const auto info = m_hooks.openMap(path, false))
            showArchive(path, info->id, info->title, info->details);
    }
    m_hooks.restoreTilesets();
}

} // namespace vesk::app::mainwindow
