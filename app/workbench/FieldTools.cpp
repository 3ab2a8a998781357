/*
 * Provides the field-work tools: it creates their menu actions, turns finished shapes into
 * features, and runs the dialogs for new layers, search periods and the ICS 204 list. The draw
 * actions hand over to the drawing part, and finishDrawing takes a completed shape of the same
 * kinds, finds or makes the layer for it and adds the feature through that part. New assignments
 * take their colour and period from the document's last search period, and printIcs204 collects
 * them by period. Other actions pass straight to the parts reached through the shared context.
 */
#include "app/workbench/FieldTools.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/OwnLocation.h"
#include "app/workbench/WindTools.h"
#include "app/workbench/TracksAndPhotos.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <functional>

#include "app/globe/GlobeView.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/Ics204.h"
#include "app/workbench/SourceImports.h"
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/panes/ItemPane.h"
#include "geo/UnitText.h"
#include "geoprocessing/engine/Buffer.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

// The common base of the item layers; fieldLayer and ensureFieldLayer append their own fields to
// it. itemLayerStyle refers to "colour" and "name" by these spellings, so they must change
// together.
std::vector<vesk::gis::Field> itemLayerFields()
{
    return {
        {"name", FieldType::Text}, {"description", FieldType::Text}, {"colour", FieldType::Text}, {"created", FieldType::Text}};
}

// The shape matters only for points, where shape 5 is drawn at size 26 and the others at 14; lines
// and areas ignore it.
vesk::gis::document::LayerStyle itemLayerStyle(GeometryKind kind, int shape)
{
    vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(kind, 0);
    style.renderer = 3;
    style.field = QStringLiteral("colour");
    style.labelField = QStringLiteral("name");
    if (kind == GeometryKind::Point) {
        style.shape = shape;
        style.size = shape == 5 ? 26.0 : 14.0;
    }
    return style;
}

// Read from the settings on each call, so a newly chosen colour applies to the next drawing.
QString drawColour() { return QSettings().value(QStringLiteral("draw/colour"), QStringLiteral("#EF4444")).toString(); }

// These spellings are keys, not captions: fieldLayer adds a field for each of them, and
// finishDrawing looks up "Status" and "OpPeriod" by name.
const QStringList &assignmentFieldNames()
{
    static const QStringList names{
        QStringLiteral("Resource"),       QStringLiteral("Priority"),    QStringLiteral("TeamSize"),
        QStringLiteral("Status"),         QStringLiteral("AssignedTo"),  QStringLiteral("AcknowledgedBy"),
        QStringLiteral("AcknowledgedAt"), QStringLiteral("Freq1"),       QStringLiteral("Freq2"),
        QStringLiteral("Transport"),      QStringLiteral("PrevEfforts"), QStringLiteral("PodTerrain"),
        QStringLiteral("PodVeg"),         QStringLiteral("PodResp"),     QStringLiteral("PreparedBy"),
        QStringLiteral("Time"),           QStringLiteral("OpPeriod"),
    };
    return names;
}

// Recognizes the layers by name alone. "Assignments" is matched as a prefix because fieldLayer
// makes two such layers, one for areas and one for lines; a name changed where a layer is made
// must change here too.
bool isFieldToolLayer(const vesk::gis::document::GisLayer &layer)
{
    const QString &name = layer.name;
    return name.startsWith(QLatin1String("Assignments")) || name.startsWith(QLatin1String("Wind")) ||
           name == QLatin1String("Clues") || name == QLatin1String("Tracks") || name == QLatin1String("Photos") ||
           name == QLatin1String("Scent Cones");
}

void FieldTools::buildActions()
{
    WorkbenchActions &actions = m_ctx.actions;
    // newLayerAction stands for the whole set: once it exists, a second call returns without
    // making or connecting the actions again.
    if (actions.newLayerAction)
        return;
    const struct {
        DrawKind kind;
        const char *icon;
        const char *tip;
    } drawRows[] = {
        {DrawKind::Highlight, "border_color", "Mark an area with a translucent highlight"},
        {DrawKind::Buffer, "adjust", "Draw a line, then the area within a distance of it"},
        {DrawKind::AssignmentLine, "route", "A search assignment along a line, with its team, status and POD"},
        {DrawKind::AssignmentArea, "pentagon", "A search assignment over an area, with its team, status and POD"},
        {DrawKind::Clue, "flag", "Mark a clue where it was found"},
        {DrawKind::ScentCone, "air", "Where scent from a point is carried by the wind now"},
    };
    for (const auto &row : drawRows) {
        const QString name = drawKindName(row.kind);
        QAction *draw = makeAction(m_ctx.owner, name, row.icon, name, tr(row.tip), QString());
        draw->setCheckable(true);
        // The handler outlives this table, which is local to the method, so it captures a copy of
        // the kind and not the row.
        const DrawKind kind = row.kind;
        connect(draw, &QAction::triggered, this, [this, draw, kind] { m_ctx.parts.drawing->drawTool(draw, kind); });
        actions.drawActions[kind] = draw;
    }

    // An action that runs `run` when triggered; the toggles are wired where
    // they are made.
    const auto make = [this](const char *text, const char *icon, const char *iconText, const char *tip, const char *shortcut,
                             std::function<void()> run = {}) {
        QAction *action = makeAction(m_ctx.owner, tr(text), icon, tr(iconText), tr(tip), QString::fromLatin1(shortcut));
        // An empty function leaves the action unconnected, for the caller to wire.
        if (run)
            connect(action, &QAction::triggered, this, std::move(run));
        return action;
    };
    actions.routeAction =
        make("&Route", "conversion_path", "Route", "Plan a route that follows trails between waypoints (BRouter)", "Alt+0");
    actions.routeAction->setCheckable(true);
    // Connected to triggered, which setChecked does not send, so code that only changes the check
    // mark does not start the route tool.
    connect(actions.routeAction, &QAction::triggered, this,
            [this] { m_ctx.parts.trailRoutes->routeTool(m_ctx.actions.routeAction); });
    actions.bearingDistanceAction = make("Bearing and &Distance", "explore", "Bearing and Distance",
                                         "A line from a point on a typed bearing, true or magnetic, for a typed distance", "",
                                         [this] { m_ctx.parts.waypointDialogs->pickBearingStart(); });
    actions.headingLineAction = make("&Heading Line", "navigation", "Heading Line", "A line along the receiver's current course",
                                     "", [this] { m_ctx.parts.ownLocation->headingLine(); });
    actions.newLayerAction = make("New &Layer…", "note_add", "New Layer",
                                  "An empty layer to draw into, like a folder of map items", "", [this] { newLayer(); });
    actions.searchPeriodAction =
        make("New &Search Period…", "schedule", "Search Period",
             "A named operational period; new assignments join it, in its color", "", [this] { newSearchPeriod(); });
    actions.ics204Action =
        make("ICS &204…", "print", "ICS 204", "Print a search period's assignments as an ICS 204 assignment list (PDF)", "",
             [this] { printIcs204(); });
    actions.myLocationAction =
        make("Set &My Location", "person_pin_circle", "Set My Location", "Place yourself on the map; it stays until you clear it",
             "", [this] { m_ctx.parts.ownLocation->pickManualLocation(); });
    actions.recordTrackAction = make("Record &Track", "timeline", "Record Track", "Record the receiver's path as a track", "");
    actions.recordTrackAction->setCheckable(true);
    // Connected to toggled, so recording follows the check mark even when code sets it; the wind
    // plot below works the same way.
    connect(actions.recordTrackAction, &QAction::toggled, this,
            [this](bool on) { m_ctx.parts.tracksAndPhotos->setTrackRecording(on); });
    actions.averagedWaypointAction =
        make("&Averaged Waypoint", "my_location", "Averaged Waypoint", "A waypoint averaged from many receiver fixes", "",
             [this] { m_ctx.parts.waypointDialogs->averagedWaypoint(); });
    actions.photoWaypointsAction =
        make("&Photo Waypoints…", "photo_camera", "Photo Waypoint", "Place geotagged photos where they were taken", "",
             [this] { m_ctx.parts.tracksAndPhotos->addPhotoWaypoints(); });
    actions.windPlotAction = make("&Wind Plot", "air", "Wind Plot", "Wind barbs across the view, now (Open-Meteo)", "");
    actions.windPlotAction->setCheckable(true);
    connect(actions.windPlotAction, &QAction::toggled, this, [this](bool on) { m_ctx.parts.windTools->toggleWindPlot(on); });
    actions.propertiesAction =
        make("&Properties", "edit_note", "Properties", "The selected feature's name, notes, color and fields", "Ctrl+Return",
             [this] { showProperties(); });
    actions.wfsAction = make("Add W&FS…", "language", "WFS", "Add features from an OGC Web Feature Service", "",
                             [this] { m_ctx.parts.sourceImports->addWfsLayer(); });
    actions.imageryCatalogAction = make("&Imagery Catalog…", "image_search", "Imagery Catalog",
                                        "Browse 1,300 public imagery, map and WMS sources and add one to the map", "",
                                        [this] { m_ctx.parts.sourceImports->openImageryCatalog(); });
}

// The units are set before the pane takes up the selection, so that its values are written in the
// current ones. Without an item pane nothing happens, and a host without a side pane hook is left
// alone.
void FieldTools::showProperties()
{
    panes::ItemPane *pane = m_ctx.panes.itemPane;
    if (!pane)
        return;
    pane->metricUnits = metric();
    pane->followSelection();
    if (m_ctx.host.showSidePane)
        m_ctx.host.showSidePane(pane);
}

// Returns false only for kinds outside this group. A cancelled prompt or a failed buffer still
// returns true, because the shape was dealt with here.
bool FieldTools::finishDrawing(DrawKind kind, const vesk::gis::Geometry &geometry)
{
    // Relies on the order of DrawKind: everything from Highlight to ScentCone belongs here. A kind
    // added between them needs its own case below, or it would be treated as a scent cone.
    if (int(kind) < int(DrawKind::Highlight) || int(kind) > int(DrawKind::ScentCone))
        return false;
    vesk::gis::document::GisDocument &document = *m_document;
    const bool metricUnits = metric();
    // Numbers a feature by the layer's present count, so a layer with 3 features gives 4. It must
    // be asked before the feature is added.
    const auto nextNumber = [](const vesk::gis::document::GisLayer *layer) { return layer->features.features.size() + 1; };
    switch (kind) {
    case DrawKind::Highlight: {
        const vesk::gis::document::GisLayer *target = m_ctx.parts.drawing->drawTargetLayer(GeometryKind::Polygon);
        m_ctx.parts.drawing->addDrawnFeature(target, geometry, tr("Highlight %1").arg(nextNumber(target)), QString(),
                                             QStringLiteral("#FACC15"));
        break;
    }
    case DrawKind::Buffer: {
        const std::optional<double> typed =
            m_ctx.dialogs().askDouble(m_ctx.dialogParent, tr("Buffer"),
                                      metricUnits ? tr("Distance either side, in meters") : tr("Distance either side, in feet"),
                                      metricUnits ? 100.0 : 300.0, 0.1, 1'000'000.0, 1, 1.0);
        if (!typed)
            break;
        // The buffer is computed in meters whatever the user typed: the preset of 300 feet becomes
        // 91.44.
        const double metres = metricUnits ? *typed : *typed * 0.3048;
        // The buffer operation works on feature sets, so the single shape is wrapped in one.
        vesk::gis::FeatureSet drawn;
        drawn.kind = geometry.kind;
        drawn.features.push_back(vesk::gis::Feature{1, geometry, {}});
        const vesk::geoprocessing::OpResult result = vesk::geoprocessing::buffer(drawn, metres, 16, true);
        // A failure and an empty result both end here with a message, before a target layer is
        // asked for.
        if (!result.value() || result.value()->features.empty()) {
            status(tr("Buffer: %1").arg(QString::fromStdString(result.error())));
            break;
        }
        const vesk::gis::document::GisLayer *target = m_ctx.parts.drawing->drawTargetLayer(GeometryKind::Polygon);
        m_ctx.parts.drawing->addDrawnFeature(
            target, result.value()->features.front().geometry, tr("Buffer %1").arg(nextNumber(target)),
            tr("%1 either side").arg(QString::fromStdString(vesk::geo::formatDistance(metres, metricUnits))), drawColour());
        break;
    }
    case DrawKind::AssignmentLine:
    case DrawKind::AssignmentArea: {
        const vesk::gis::document::GisLayer *target = fieldLayer(kind);
        QString colour = QStringLiteral("#22D3EE");
        QString period;
        // The last period in the list is the current one and gives its colour and name. With no
        // periods the colour above stays and OpPeriod is left unset.
        if (!document.periods().empty()) {
            colour = vesk::gis::document::colourToText(document.periods().back().colour);
            period = document.periods().back().name;
        }
        const QString description =
            kind == DrawKind::AssignmentArea
                ? QString::fromStdString(vesk::geo::formatArea(vesk::gis::measures::polygonArea(geometry), metricUnits))
                : QString::fromStdString(vesk::geo::formatDistance(vesk::gis::measures::lineLength(geometry), metricUnits));
        // The id and the count are copied now because adding the feature changes the document, and
        // the old pointer may not outlast that; the layer is looked up again by id.
        const uint64_t layerId = target->id;
        const std::size_t before = target->features.features.size();
        m_ctx.parts.drawing->addDrawnFeature(target, geometry, tr("Assignment %1").arg(before + 1), description, colour);
        const vesk::gis::document::GisLayer *layer = document.layer(layerId);
        // Unless the layer grew by exactly one, the index below might not be the new feature's,
        // and the values would be written to another one.
        if (!layer || layer->features.features.size() != before + 1)
            break;
        // The new feature stands last, so its index is the old count: with 4 features before, it
        // is index 4 and is named "Assignment 5".
        const uint64_t index = before;
        const int statusField = layer->features.fieldIndex("Status");
        if (statusField >= 0)
            document.setValue(layerId, index, statusField, std::string("Draft"));
        const int periodField = layer->features.fieldIndex("OpPeriod");
        if (periodField >= 0 && !period.isEmpty())
            document.setValue(layerId, index, periodField, period.toStdString());
        // The new assignment is opened in the item pane, after its status and period are set, so
        // the user can fill in the rest.
        if (panes::ItemPane *pane = m_ctx.panes.itemPane) {
            pane->metricUnits = metricUnits;
            pane->showFeature(layerId, index);
        }
        break;
    }
    case DrawKind::Clue: {
        const vesk::gis::document::GisLayer *target = fieldLayer(kind);
        m_ctx.parts.drawing->addDrawnFeature(target, geometry, tr("Clue %1").arg(nextNumber(target)), QString(),
                                             QStringLiteral("#FBBF24"));
        break;
    }
    default: {
        // The scent cone: the wind at the first vertex, asked of the
        // forecast service; the reply adds the cone.
        const vesk::gis::Coord *first =
            !geometry.parts.empty() && !geometry.parts.front().empty() ? &geometry.parts.front().front()
            : !geometry.polygons.empty() && !geometry.polygons.front().empty() && !geometry.polygons.front().front().empty()
                ? &geometry.polygons.front().front().front()
                : nullptr;
        // The vertex comes from the first part, or failing that from the first ring of the first
        // polygon. A shape with neither leaves the pointer null, and no wind is asked for.
        if (first)
            m_ctx.parts.windTools->requestScentCone(*first);
        break;
    }
    }
    return true;
}

// Returns the layer for clues or assignments, making it if needed. Only AssignmentArea gives the
// area layer; any kind other than that and Clue gets the line layer.
const vesk::gis::document::GisLayer *FieldTools::fieldLayer(DrawKind kind)
{
    vesk::gis::document::GisDocument &document = *m_document;
    std::vector<vesk::gis::Field> fields = itemLayerFields();
    if (kind == DrawKind::Clue) {
        for (const char *name : {"Assignment", "Instructions", "Location", "FoundBy"})
            fields.push_back({name, FieldType::Text});
        return document.ensureLayer(QStringLiteral("Clues"), GeometryKind::Point, fields, itemLayerStyle(GeometryKind::Point, 5));
    }
    const bool area = kind == DrawKind::AssignmentArea;
    const GeometryKind geometryKind = area ? GeometryKind::Polygon : GeometryKind::Line;
    for (const QString &name : assignmentFieldNames())
        fields.push_back({name.toStdString(), FieldType::Text});
    vesk::gis::document::LayerStyle style = itemLayerStyle(geometryKind, 0);
    style.width = 3.0;
    const vesk::gis::document::GisLayer *layer =
        document.ensureLayer(area ? QStringLiteral("Assignments \u00b7 Areas") : QStringLiteral("Assignments \u00b7 Lines"),
                             geometryKind, fields, style);
    if (!layer)
        return nullptr;
    // A layer made by an older version, or edited by the user, regains the
    // fields the assignment editor and the ICS 204 list read.
    const uint64_t id = layer->id;
    for (const QString &name : assignmentFieldNames())
        document.addField(id, name, FieldType::Text);
    // Looked up again by id, since adding fields changes the document and the earlier pointer may
    // no longer hold.
    return document.layer(id);
}

// The layer's exact name decides its extra fields: "Tracks" and "Photos" have their own, and any
// other name gets just the common ones. The given colour goes into the style's fill.
const vesk::gis::document::GisLayer *FieldTools::ensureFieldLayer(const QString &name, GeometryKind kind, const QString &colour,
                                                                  int shape)
{
    std::vector<vesk::gis::Field> fields = itemLayerFields();
    if (name == QLatin1String("Tracks")) {
        fields.push_back({"started", FieldType::Text});
        fields.push_back({"ended", FieldType::Text});
        fields.push_back({"points", FieldType::Integer});
    } else if (name == QLatin1String("Photos")) {
        fields.push_back({"photo", FieldType::Text});
        fields.push_back({"taken", FieldType::Text});
        fields.push_back({"direction", FieldType::Double});
    }
    vesk::gis::document::LayerStyle style = itemLayerStyle(kind, shape);
    style.fill = vesk::gis::document::colourFromText(colour, style.fill);
    return m_document->ensureLayer(name, kind, fields, style);
}

void FieldTools::newLayer()
{
    WorkbenchDialogs &dialogs = m_ctx.dialogs();
    QWidget *parent = m_ctx.dialogParent;
    const QString typed = dialogs.askText(parent, tr("New Layer"), tr("Name"), tr("New layer"));
    // A cancelled prompt and a name of nothing but spaces both end here without a layer.
    if (typed.isNull() || typed.trimmed().isEmpty())
        return;
    const QStringList kinds{tr("Points"), tr("Lines"), tr("Areas")};
    const QString holds = dialogs.chooseItemAt(parent, tr("New Layer"), tr("It holds"), kinds, 0);
    if (holds.isNull())
        return;
    // The answer is compared with the same translated texts that were offered, so this works in
    // any language; whatever is not the first or second choice means areas.
    const GeometryKind kind = holds == kinds[0]   ? GeometryKind::Point
                              : holds == kinds[1] ? GeometryKind::Line
                                                  : GeometryKind::Polygon;
    vesk::gis::document::GisDocument &document = *m_document;
    // ensureLayer also serves to fetch layers by a fixed name, as in fieldLayer, so a name already
    // in use must be made unique first to get a fresh layer.
    const QString name = document.uniqueName(typed.trimmed());
    const vesk::gis::document::GisLayer *layer = document.ensureLayer(name, kind, itemLayerFields(), itemLayerStyle(kind, 5));
    if (!layer)
        return;
    // Made active so that the next drawing goes into it, as the message tells the user.
    document.setActive(layer->id);
    status(tr("New %1 layer %2 — drawing goes into it while it is the active layer.").arg(holds.toLower(), layer->name));
}

void FieldTools::newSearchPeriod()
{
    vesk::gis::document::GisDocument &document = *m_document;
    // Suggests the next number by count: with two periods the preset is "Search 3", which the user
    // may replace.
    const QString preset = tr("Search %1").arg(document.periods().size() + 1);
    const QString typed = m_ctx.dialogs().askText(m_ctx.dialogParent, tr("New Search Period"), tr("Name"), preset);
    if (typed.isNull() || typed.trimmed().isEmpty())
        return;
    const QString name = typed.trimmed();
    // No assignment is touched here. Later ones join because finishDrawing reads the last period
    // of the list.
    document.addPeriod(name);
    status(tr("Search period %1 created; new assignments join it.").arg(name));
}

// Asks for the period, then collects the rows, then asks for the file, and stops quietly if either
// prompt is cancelled.
void FieldTools::printIcs204()
{
    vesk::gis::document::GisDocument &document = *m_document;
    const QString all = tr("All assignments");
    QStringList choices{all};
    for (const vesk::gis::document::SearchPeriod &period : document.periods())
        choices << period.name;
    // The first entry stands for all assignments. If there are periods, the first of them is
    // preselected at index 1; otherwise index 0 is the only choice.
    const QString chosen =
        m_ctx.dialogs().chooseItemAt(m_ctx.dialogParent, tr("ICS 204"), tr("Search period"), choices, choices.size() > 1 ? 1 : 0);
    if (chosen.isNull())
        return;
    // From here on an empty period name means all assignments, for collecting the rows, naming the
    // file and writing the PDF.
    const QString period = chosen == all ? QString() : chosen;
    const std::vector<Ics204Row> rows = collectAssignmentRows(document, period);
    // Checked before the file prompt, so the user is not asked where to save a list with nothing
    // in it.
    if (rows.empty()) {
        status(tr("No assignments in %1 yet.").arg(period.isEmpty() ? tr("this map") : period));
        return;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder stands in when the system names no documents folder or the one it names is
    // not an existing directory.
    const QString folder = !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    const QString start = QDir(folder).filePath(ics204FileName(period, QDate::currentDate()));
    const QString path = m_ctx.dialogs().saveFileName(m_ctx.dialogParent, tr("Save the ICS 204"), start, tr("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // The outcome reaches the user either way: the file's name on success, the writer's own error
    // text on failure.
    const base::Status written = writeIcs204Pdf(rows, period, path);
    if (written.ok())
        status(tr("ICS 204 saved: %1").arg(QFileInfo(path).fileName()));
    else
        status(QString::fromStdString(written.error()));
}

} // namespace vesk::app::workbench
