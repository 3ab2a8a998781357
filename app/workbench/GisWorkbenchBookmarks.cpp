// Saved views: adding and removing bookmarks.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDialogs.h"

#include <QSettings>

#include "app/globe/GlobeView.h"

namespace vesk::app::workbench {

// Saves the globe's camera under a name the user gives, and removes saved views by position. Both
// changes edit the list in the record and then call rebuildBookmarks; a missing globe or a blank
// name leaves it untouched.
void GisWorkbench::addBookmark()
{
    if (!m_ctx->globe)
        return;
    // Suggests the next number: with two bookmarks stored, the default is "View 3".
    const QString answer = m_ctx->questions->askText(m_ctx->dialogParent, QStringLiteral("Add Bookmark"), QStringLiteral("Name"),
                                                     QStringLiteral("View %1").arg(m_ctx->bookmarks.size() + 1));
    const QString name = answer.trimmed();
    if (name.isEmpty())
        return;
    const vesk::map::engine::Camera camera = m_ctx->globe->camera();
    Bookmark bookmark;
    bookmark.name = name;
    bookmark.lat = camera.target.lat;
    bookmark.lon = camera.target.lon;
    bookmark.range = camera.range;
    bookmark.heading = camera.heading;
    bookmark.pitch = camera.pitch;
    m_ctx->bookmarks.push_back(std::move(bookmark));
    rebuildBookmarks();
}

void GisWorkbench::removeBookmark(std::size_t index)
{
    // Rejects a stale index, and any index on an empty list, before erase would run past the end.
    if (index >= m_ctx->bookmarks.size())
        return;
    m_ctx->bookmarks.erase(m_ctx->bookmarks.begin() + std::ptrdiff_t(index));
    rebuildBookmarks();
}

} // namespace vesk::app::workbench
