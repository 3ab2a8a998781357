#pragma once

// The search-and-rescue and field actions of the GIS workbench: the six
// field draw tools and the further field commands, what a finished field
// drawing becomes, the field-tool layers the results go to, new layers and
// search periods, and the ICS 204 list of a period's assignments.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/tools/MapTools.h"
#include "gis/FeatureSet.h"
#include "gis/document/LayerStyle.h"
#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

// The four text fields of drawn items: "name", "description", "colour", "created".
std::vector<vesk::gis::Field> itemLayerFields();
// The default style of the kind (first colour of the cycle), coloured from the
// "colour" attribute and labelled by "name"; points take `shape` at size 26
// for the pin (5), else 14.
vesk::gis::document::LayerStyle itemLayerStyle(vesk::gis::GeometryKind kind, int shape);
// The colour text new drawings take: "draw/colour", "#EF4444" by default.
QString drawColour();
// The seventeen attributes of a search assignment, in layer order.
const QStringList &assignmentFieldNames();
// Whether the layer belongs to the field tools by its name (case-sensitive):
// it starts with "Assignments" or "Wind", or is "Clues", "Tracks", "Photos"
// or "Scent Cones". Plain drawings never go into such a layer.
bool isFieldToolLayer(const vesk::gis::document::GisLayer &layer);

// The owner of the workbench's field actions. It works through the
// workbench's public operations (document, globe, dialogs, host) and lives
// as long as the workbench, which holds it.
class FieldTools : public WorkbenchPart {
    Q_OBJECT
public:
    using WorkbenchPart::WorkbenchPart;

    // Makes the six field draw tools (entered in the workbench's draw
    // actions) and the fifteen further actions, once.
    void buildActions();

    // A finished drawing of kinds 10 … 15 made into its feature; true for
    // those kinds (the drawing is used up, also when nothing is added),
    // false for every other kind.
    bool finishDrawing(DrawKind kind, const vesk::gis::Geometry &geometry);

    // "Clues" for the clue tool, "Assignments · Areas" for assignment areas,
    // "Assignments · Lines" for every other kind; made when missing, and an
    // assignment layer regains any of the seventeen fields it lacks.
    const vesk::gis::document::GisLayer *fieldLayer(DrawKind kind);
    // The named field-tool layer of that kind, made when missing with the
    // item fields (plus the track or photo fields for "Tracks" and "Photos")
    // and the item style filled with `colour` (kept when no colour).
    const vesk::gis::document::GisLayer *ensureFieldLayer(const QString &name, vesk::gis::GeometryKind kind,
                                                          const QString &colour, int shape);

    // The New Layer action: a name and a kind asked, an empty editable layer
    // made active.
    void newLayer();
    // The New Search Period action: "Search n" proposed, the period added.
    void newSearchPeriod();
    // The ICS 204 action: a period chosen, its assignments written as a PDF.
    void printIcs204();

    QAction *routeAction() const { return m_ctx.actions.routeAction; }
    QAction *bearingDistanceAction() const { return m_ctx.actions.bearingDistanceAction; }
    QAction *headingLineAction() const { return m_ctx.actions.headingLineAction; }
    QAction *newLayerAction() const { return m_ctx.actions.newLayerAction; }
    QAction *searchPeriodAction() const { return m_ctx.actions.searchPeriodAction; }
    QAction *ics204Action() const { return m_ctx.actions.ics204Action; }
    QAction *myLocationAction() const { return m_ctx.actions.myLocationAction; }
    QAction *recordTrackAction() const { return m_ctx.actions.recordTrackAction; }
    QAction *averagedWaypointAction() const { return m_ctx.actions.averagedWaypointAction; }
    QAction *photoWaypointsAction() const { return m_ctx.actions.photoWaypointsAction; }
    QAction *windPlotAction() const { return m_ctx.actions.windPlotAction; }
    QAction *propertiesAction() const { return m_ctx.actions.propertiesAction; }
    QAction *wfsAction() const { return m_ctx.actions.wfsAction; }
    QAction *imageryCatalogAction() const { return m_ctx.actions.imageryCatalogAction; }

private:
    void showProperties();
};

} // namespace vesk::app::workbench
