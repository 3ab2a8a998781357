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

vesk::app::workbench::panes::AttributeTable *GisWorkbench::attributeTable() const { return m_ctx->panes.attributeTable; }

vesk::app::workbench::panes::SymbologyPane *GisWorkbench::symbologyPane() const { return m_ctx->panes.symbologyPane; }

vesk::app::workbench::panes::IdentifyPane *GisWorkbench::identifyPane() const { return m_ctx->panes.identifyPane; }

vesk::app::workbench::panes::CoordinatePane *GisWorkbench::coordinatePane() const { return m_ctx->panes.coordinatePane; }

vesk::app::workbench::panes::ItemPane *GisWorkbench::itemPane() const { return m_ctx->panes.itemPane; }

QMenu *GisWorkbench::bookmarksMenu() const { return m_ctx->bookmarksMenu; }

const QString &GisWorkbench::projectPath() const { return m_ctx->parts.projectFiles->projectPath(); }

void GisWorkbench::storeBookmarks() { rebuildBookmarks(); }

QAction *GisWorkbench::identifyAction() const { return m_ctx->actions.identifyAction; }

QAction *GisWorkbench::selectAction() const { return m_ctx->actions.selectAction; }

QAction *GisWorkbench::clearSelectionAction() const { return m_ctx->actions.clearSelectionAction; }

QAction *GisWorkbench::zoomToSelectionAction() const { return m_ctx->actions.zoomToSelectionAction; }

QAction *GisWorkbench::deleteSelectedAction() const { return m_ctx->actions.deleteSelectedAction; }

QAction *GisWorkbench::editVerticesAction() const { return m_ctx->actions.editVerticesAction; }

QAction *GisWorkbench::addDataAction() const { return m_ctx->actions.addDataAction; }

QAction *GisWorkbench::addUrlAction() const { return m_ctx->actions.addUrlAction; }

QAction *GisWorkbench::addTileLayerAction() const { return m_ctx->actions.addTileLayerAction; }

QAction *GisWorkbench::addWmsAction() const { return m_ctx->actions.addWmsAction; }

QAction *GisWorkbench::pasteAction() const { return m_ctx->actions.pasteAction; }

QAction *GisWorkbench::exportLayerAction() const { return m_ctx->actions.exportLayerAction; }

QAction *GisWorkbench::exportImageAction() const { return m_ctx->actions.exportImageAction; }

QAction *GisWorkbench::printLayoutAction() const { return m_ctx->actions.printLayoutAction; }

QAction *GisWorkbench::newProjectAction() const { return m_ctx->actions.newProjectAction; }

QAction *GisWorkbench::openProjectAction() const { return m_ctx->actions.openProjectAction; }

QAction *GisWorkbench::saveProjectAction() const { return m_ctx->actions.saveProjectAction; }

QAction *GisWorkbench::saveProjectAsAction() const { return m_ctx->actions.saveProjectAsAction; }

QAction *GisWorkbench::attributeTableAction() const { return m_ctx->actions.attributeTableAction; }

QAction *GisWorkbench::symbologyAction() const { return m_ctx->actions.symbologyAction; }

QAction *GisWorkbench::toolsAction() const { return m_ctx->actions.toolsAction; }

QAction *GisWorkbench::coordinatesAction() const { return m_ctx->actions.coordinatesAction; }

QAction *GisWorkbench::lineOfSightAction() const { return m_ctx->actions.lineOfSightAction; }

QAction *GisWorkbench::clearGraphicsAction() const { return m_ctx->actions.clearGraphicsAction; }

QAction *GisWorkbench::addBookmarkAction() const { return m_ctx->actions.addBookmarkAction; }

const std::map<DrawKind, QAction *> &GisWorkbench::drawActions() const { return m_ctx->actions.drawActions; }

const std::map<QString, QAction *> &GisWorkbench::toolActions() const { return m_ctx->actions.toolActions; }

QAction *GisWorkbench::routeAction() const { return m_ctx->actions.routeAction; }

void GisWorkbench::setMetric(bool metric) { m_ctx->parts.drawing->setMetric(metric); }

bool GisWorkbench::metric() const { return m_ctx->parts.drawing->metric(); }

const std::vector<vesk::map::engine::Graphic> &GisWorkbench::graphics() const { return m_ctx->parts.drawing->graphics(); }

GisLayerList *GisWorkbench::layerList() const { return m_ctx->panes.layerList; }

const std::vector<Bookmark> &GisWorkbench::bookmarks() const { return m_ctx->bookmarks; }

QAction *GisWorkbench::mapLegendAction() const { return m_ctx->parts.styling->mapLegendAction(); }

FieldTools *GisWorkbench::fieldTools() const { return m_ctx->parts.fieldTools; }

WorkbenchProjectFiles *GisWorkbench::projectFiles() const { return m_ctx->parts.projectFiles; }

WorkbenchDrawing *GisWorkbench::drawing() const { return m_ctx->parts.drawing; }

WorkbenchStyling *GisWorkbench::styling() const { return m_ctx->parts.styling; }

WorkbenchResults *GisWorkbench::results() const { return m_ctx->parts.results; }

LiveLayers &GisWorkbench::liveLayers() const { return *m_liveLayers; }

OwnLocation &GisWorkbench::ownLocation() const { return *m_ctx->parts.ownLocation; }

SourceImports &GisWorkbench::sourceImports() const { return *m_ctx->parts.sourceImports; }

WindTools &GisWorkbench::windTools() const { return *m_ctx->parts.windTools; }

void GisWorkbench::setWebLimits(const WebLimits &limits) { m_ctx->parts.web->setWebLimits(limits); }

const WebLimits &GisWorkbench::webLimits() const { return m_ctx->parts.web->webLimits(); }

void GisWorkbench::pickPoint(const QString &hint, std::function<void(const vesk::gis::Coord &)> done)
{
    m_ctx->pickPoint(hint, std::move(done));
}

void GisWorkbench::handOverReply(QNetworkReply *reply, const QString &text,
                                 std::function<void(QNetworkReply *, const QString &)> finish)
{
    m_ctx->handOverReply(reply, text, std::move(finish));
}

} // namespace vesk::app::workbench
