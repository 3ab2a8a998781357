// The workbench's getters: its record's document, panes, actions and parts.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/OwnLocation.h"
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/SourceImports.h"
#include "app/workbench/WindTools.h"
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/TracksAndPhotos.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/GisLayerList.h"

#include "app/workbench/LiveLayers.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchWeb.h"

namespace vesk::app::workbench {

vesk::gis::document::GisDocument *GisWorkbench::document() const { return m_ctx->document; }

vesk::map::document::GisMap *GisWorkbench::gisMap() const { return m_ctx->gisMap; }

const WorkbenchPanes &GisWorkbench::panes() const { return m_ctx->panes; }

const WorkbenchActions &GisWorkbench::actions() const { return m_ctx->actions; }

QMenu *GisWorkbench::bookmarksMenu() const { return m_ctx->bookmarksMenu; }

void GisWorkbench::storeBookmarks() { rebuildBookmarks(); }

const WorkbenchParts &GisWorkbench::parts() const { return m_ctx->parts; }

void GisWorkbench::pickPoint(const QString &hint, std::function<void(const vesk::gis::Coord &)> done)
{
    m_ctx->pickPoint(hint, std::move(done));
}

} // namespace vesk::app::workbench
