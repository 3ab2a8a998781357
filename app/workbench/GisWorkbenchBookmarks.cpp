// Saved views: adding and removing bookmarks.
#include "app/workbench/GisWorkbench.h"

#include <QSettings>

#include "app/globe/GlobeView.h"

namespace vesk::app::workbench {

void GisWorkbench::addBookmark()
{
    if (!m_globe)
        return;
    const QString answer = m_dialogs->askText(m_dialogParent, QStringLiteral("Add Bookmark"), QStringLiteral("Name"),
                                              QStringLiteral("View %1").arg(m_bookmarks.size() + 1));
    const QString name = answer.trimmed();
    if (name.isEmpty())
        return;
    const vesk::map::engine::Camera camera = m_globe->camera();
    Bookmark bookmark;
    bookmark.name = name;
    bookmark.lat = camera.target.lat;
    bookmark.lon = camera.target.lon;
    bookmark.range = camera.range;
    bookmark.heading = camera.heading;
    bookmark.pitch = camera.pitch;
    m_bookmarks.push_back(std::move(bookmark));
    rebuildBookmarks();
}

void GisWorkbench::removeBookmark(std::size_t index)
{
    if (index >= m_bookmarks.size())
        return;
    m_bookmarks.erase(m_bookmarks.begin() + std::ptrdiff_t(index));
    rebuildBookmarks();
}

} // namespace vesk::app::workbench
