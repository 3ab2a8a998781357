// Watching the installed plugins' folders and reloading the ones whose
// files changed.
#include "plugins/manager/PluginManagerFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vesk::plugins::manager {

using namespace vesk::plugins;
using namespace detail;

namespace {

// The plugin's own folder counts as the first entry, so at most 399 paths below it are added for
// each plugin.
constexpr int kMaxWatchedPerPlugin = 400;

} // namespace

// Works out the wanted paths first, then changes the watcher only by the difference, so paths
// already watched stay untouched.
void PluginManager::updateWatches()
{
    QSet<QString> wanted;
    wanted.insert(m_pluginsDir);
    for (const InstalledPlugin &p : m_plugins) {
        int count = 1;
        wanted.insert(p.folder);
        QDirIterator it(p.folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (count < kMaxWatchedPerPlugin && it.hasNext()) {
            const QString path = it.next();
            // The slash after the name means a node_modules folder itself is still watched; its
            // contents are skipped and don't use up the limit.
            if (path.contains(QLatin1String("/node_modules/")) || path.contains(QLatin1String("/.git/")))
                continue;
            wanted.insert(path);
            ++count;
        }
    }
    QStringList current = m_watcher.files() + m_watcher.directories();
    QStringList drop;
    for (const QString &path : current)
        if (!wanted.contains(path))
            drop.append(path);
    if (!drop.isEmpty())
        m_watcher.removePaths(drop);
    const QSet<QString> have(current.begin(), current.end());
    QStringList add;
    for (const QString &path : wanted)
        if (!have.contains(path) && QFileInfo::exists(path))
            add.append(path);
    if (!add.isEmpty())
        m_watcher.addPaths(add);
}

void PluginManager::pathChanged(const QString &path)
{
    for (const InstalledPlugin &p : m_plugins) {
        // The added slash keeps a change in "maps-2" from counting as one in "maps".
        if (path == p.folder || path.startsWith(p.folder + QLatin1Char('/'))) {
            m_changedFolders.insert(p.folder);
            m_changeTimer.start();
            return;
        }
    }
}

void PluginManager::applyChanges()
{
    // The set is emptied before any reload, so a change reported meanwhile is kept for the next
    // round.
    const QSet<QString> folders = std::exchange(m_changedFolders, {});
    if (m_rescanPending) {
        m_rescanPending = false;
        rescan();
    }
    for (const QString &folder : folders) {
        for (const InstalledPlugin &p : m_plugins) {
            if (p.folder == folder && p.manifest && running(p)) {
                reload(manifestId(p));
                // Leaving the loop straight after the reload avoids stepping on through m_plugins,
                // should the reload have altered it.
                break;
            }
        }
    }
    updateWatches();
}
} // namespace vesk::plugins::manager
