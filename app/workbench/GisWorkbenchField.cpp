// The workbench's field tools and live layers: each member a call into the
// part that owns the work (FieldTools, LiveLayers).
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"

#include "app/workbench/FieldTools.h"
#include "app/workbench/LiveLayers.h"
#include "app/workbench/WorkbenchStyling.h"

#include <QAction>

namespace vesk::app::workbench {

// Adds the field tools' actions and the map legend action, as a step of buildActions, and passes
// live layer updates on to m_liveLayers. That object is held by the workbench directly, while the
// field tools and styling are reached through the record.
void GisWorkbench::buildFieldActions()
{
    m_ctx->parts.fieldTools->buildActions();
    m_ctx->parts.styling->buildMapLegendAction();
}

// The setters return nothing, so the name is the caller's only handle on a live layer, to be used
// again for removal.
void GisWorkbench::setLivePoints(const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed,
                                 double size, int labelSize, bool halo)
{
    m_liveLayers->setPoints(name, points, listed, size, labelSize, halo);
}

void GisWorkbench::setLiveLines(const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines,
                                const QColor &colour, double width, bool listed)
{
    m_liveLayers->setLines(name, lines, colour, width, listed);
}

// One kind and one style apply to the whole list of shapes in a call.
void GisWorkbench::setLiveShapes(const QString &name, vesk::gis::document::LiveShapeKind kind,
                                 const std::vector<vesk::gis::document::LiveShape> &shapes,
                                 const vesk::gis::document::LiveShapeStyle &style, bool listed)
{
    m_liveLayers->setShapes(name, kind, shapes, style, listed);
}

void GisWorkbench::setLiveTiles(const QString &name, const QString &url, int maxZoom, double opacity)
{
    m_liveLayers->setTiles(name, url, maxZoom, opacity);
}

// Expects the name that was given to the setter.
void GisWorkbench::removeLiveLayer(const QString &name) { m_liveLayers->remove(name); }

} // namespace vesk::app::workbench
