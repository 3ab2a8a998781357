// The workbench's getters: its record's document, panes, actions and parts.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"

#include <utility>

namespace vesk::app::workbench {

// Plain reads of the record behind m_ctx. Panes, actions and parts come back as const references
// into that record, so a caller sees later changes without asking again.
vesk::gis::document::GisDocument *GisWorkbench::document() const { return m_ctx->document; }

vesk::map::document::GisMap *GisWorkbench::gisMap() const { return m_ctx->gisMap; }

const WorkbenchPanes &GisWorkbench::panes() const { return m_ctx->panes; }

const WorkbenchActions &GisWorkbench::actions() const { return m_ctx->actions; }

QMenu *GisWorkbench::bookmarksMenu() const { return m_ctx->bookmarksMenu; }

// Storing goes through rebuildBookmarks, the same call that addBookmark and removeBookmark end
// with.
void GisWorkbench::storeBookmarks() { rebuildBookmarks(); }

const WorkbenchParts &GisWorkbench::parts() const { return m_ctx->parts; }

void GisWorkbench::pickPoint(const QString &hint, std::function<void(const vesk::gis::Coord &)> done)
{
    m_ctx->pickPoint(hint, std::move(done));
}

} // namespace vesk::app::workbench
