// The workbench's commands: every action made in one pass, the switching of
// the map tools (at most one tool action checked, and checked only while its
// tool is the globe's), the selection commands' enabled states, and the
// geoprocessing shortcuts.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchResults.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "gis/document/GisDocument.h"

#include <QAction>
#include <QKeySequence>

using vesk::app::globe::MapTool;

namespace vesk::app::workbench {

// Fills the action record that the rest of the workbench reads, and ties each action to the code
// that carries it out. Three tables drive it: general commands, draw tools and geoprocessing
// shortcuts, each walked by a loop that makes an action, connects it and files it under its
// member, kind or id. The drawing, results and project file parts must already be in the record,
// because several connections take them as receivers on the spot. Afterwards
// updateSelectionActions keeps three commands in step with the layers' selections, and
// syncToolActions clears tool check marks when the globe leaves an installed map tool.
void GisWorkbench::buildActions()
{
    // The commands in the order they are made: text, icon, ribbon label, tip
    // and shortcut, and what a trigger runs on the workbench; the others are
    // wired below.
    using Slot = QAction *WorkbenchActions::*;
    const struct {
        // Names the member of WorkbenchActions that receives the finished action, so one loop can
        // fill every slot. A new command needs its own member here; two rows with the same slot
        // would leave only the later action reachable.
        Slot slot;
        const char *text;
        const char *icon;
        const char *iconText;
        const char *tip;
        const char *shortcut;
        // Null means the loop makes no connection, and the command does nothing until a connect
        // below the loop gives it a target. It takes no arguments, so the checked flag that
        // triggered carries is dropped.
        void (GisWorkbench::*run)();
        // True for the commands that stand for a mode on the map, such as identify or line of
        // sight; the one-shot commands leave it false.
        bool checkable;
    } commandRows[] = {
        {&WorkbenchActions::identifyAction, "&Identify", "info", "Identify", "Click a feature to read its attributes", "Ctrl+I",
         nullptr, true},
        {&WorkbenchActions::selectAction, "&Select", "arrow_selector_tool", "Select",
         "Select features: click one or drag a box; Shift adds, Ctrl toggles", "S", nullptr, true},
        {&WorkbenchActions::clearSelectionAction, "&Clear Selection", "deselect", "Clear", "Clear the selection in every layer",
         "Ctrl+Shift+X", nullptr, false},
        {&WorkbenchActions::zoomToSelectionAction, "&Zoom to Selection", "zoom_out_map", "Zoom To",
         "Zoom to the selected features", "", nullptr, false},
        {&WorkbenchActions::deleteSelectedAction, "&Delete Selected", "delete", "Delete",
         "Delete the selected features from drawn items", "Del", &GisWorkbench::deleteSelected, false},
        {&WorkbenchActions::editVerticesAction, "Edit &Vertices", "edit", "Edit Vertices",
         "Move, add and remove the corners of the selected feature", "Ctrl+Shift+W", nullptr, true},
        {&WorkbenchActions::addDataAction, "&Add Data…", "file_open", "Add Data",
         "Open GeoJSON, KML/KMZ, GPX, Shapefile, GeoPackage, CSV, FlatGeobuf and more", "Ctrl+Shift+O", nullptr, false},
        {&WorkbenchActions::addUrlAction, "Add Data from &URL…", "language", "From URL",
         "Open GeoJSON, KML or GPX from a web address", "", &GisWorkbench::addDataFromUrl, false},
        // The window's Viewshed keeps Ctrl+Shift+V, so one key starts one command.
        {&WorkbenchActions::pasteAction, "&Paste Features", "content_paste", "Paste",
         "Add GeoJSON, KML, GPX or coordinates from the clipboard", "", nullptr, false},
        {&WorkbenchActions::addTileLayerAction, "Add &Tile Layer…", "grid_on", "XYZ Tiles",
         "Add a {z}/{x}/{y} tile service over the basemap", "", &GisWorkbench::addTileLayer, false},
        {&WorkbenchActions::addWmsAction, "Add &WMS…", "language", "WMS", "Add layers from an OGC Web Map Service", "",
         &GisWorkbench::addWms, false},
        {&WorkbenchActions::exportLayerAction, "&Export Layer…", "upload_file", "Export Layer",
         "Save the layer in the Contents pane to a file", "Ctrl+E", nullptr, false},
        {&WorkbenchActions::exportImageAction, "Export Map &Image…", "photo_camera", "Map Image",
         "Save the map as it is shown, as PNG or JPEG", "Ctrl+Shift+S", &GisWorkbench::exportMapImage, false},
        {&WorkbenchActions::printLayoutAction, "&Print Layout…", "print", "Print Layout",
         "Lay the map out on a page with a title, legend, scale bar and north arrow, and save it as PDF", "Ctrl+P", nullptr,
         false},
        {&WorkbenchActions::newProjectAction, "&New Project", "note_add", "New", "Start an empty project", "Ctrl+N",
         &GisWorkbench::newProject, false},
        {&WorkbenchActions::openProjectAction, "&Open Project…", "folder_open", "Open", "Open a VESK Dididovevov project",
         "Ctrl+Shift+P", nullptr, false},
        {&WorkbenchActions::saveProjectAction, "&Save Project", "save", "Save",
         "Save the project: layers, styles, view and bookmarks", "Ctrl+S", nullptr, false},
        {&WorkbenchActions::saveProjectAsAction, "Save Project &As…", "save_as", "Save As", "Save the project under a new name",
         "", &GisWorkbench::saveProjectAs, false},
        {&WorkbenchActions::attributeTableAction, "&Attribute Table", "table", "Attribute Table",
         "The fields of every feature in a layer", "Ctrl+T", nullptr, false},
        {&WorkbenchActions::symbologyAction, "S&ymbology", "palette", "Symbology",
         "How the layer is drawn: colors, classes and labels", "Ctrl+Y", nullptr, false},
        {&WorkbenchActions::toolsAction, "&Geoprocessing Tools", "construction", "Tools", "Every analysis tool, searchable",
         "Ctrl+Shift+T", nullptr, false},
        {&WorkbenchActions::coordinatesAction, "&Convert Coordinates", "my_location", "Coordinates",
         "A point in DD, DMS, DDM, UTM, MGRS and any coordinate system", "Ctrl+Shift+C", nullptr, false},
        {&WorkbenchActions::lineOfSightAction, "&Line of Sight", "visibility", "Line of Sight",
         "Can one point see another? Click the observer, then the target", "Ctrl+Shift+L", nullptr, true},
        {&WorkbenchActions::clearGraphicsAction, "Clear &Graphics", "layers_clear", "Clear Sightlines",
         "Take lines of sight and other analysis graphics off the map", "", nullptr, false},
        {&WorkbenchActions::addBookmarkAction, "&Add Bookmark…", "bookmark_add", "Bookmark", "Remember this view by name",
         "Ctrl+B", &GisWorkbench::addBookmark, false},
    };
    // A reference, not a copy: the slots filled through it are the ones that the getters and the
    // lambdas below read from the record.
    WorkbenchActions &actions = m_ctx->actions;
    for (const auto &row : commandRows) {
        // The visible texts pass through tr, while the shortcut stays a fixed Latin-1 key
        // sequence. An empty shortcut in the table arrives as an empty string.
        QAction *action =
            makeAction(this, tr(row.text), row.icon, tr(row.iconText), tr(row.tip), QString::fromLatin1(row.shortcut));
        action->setCheckable(row.checkable);
        if (row.run)
            connect(action, &QAction::triggered, this, row.run);
        // The dot binds tighter than the pointer-to-member operator, so this reads as
        // actions.*(row.slot). For the first row it sets actions.identifyAction. Everything below
        // that uses an action by name depends on this assignment having run.
        actions.*row.slot = action;
    }

    // The tool call is given its own action, so the drawing part knows which one belongs to the
    // tool. The lambda reads both the part and the action from the record at trigger time, not
    // now.
    connect(actions.identifyAction, &QAction::triggered, this,
            [this] { m_ctx->parts.drawing->identifyTool(m_ctx->actions.identifyAction); });
    connect(actions.selectAction, &QAction::triggered, this,
            [this] { m_ctx->parts.drawing->selectTool(m_ctx->actions.selectAction); });
    connect(actions.clearSelectionAction, &QAction::triggered, this, [this] { m_ctx->document->clearSelection(); });
    // Here the part itself is the receiver, so its pointer is read now and must be set; Qt drops
    // the connection when either the action or the part is destroyed.
    connect(actions.editVerticesAction, &QAction::triggered, m_ctx->parts.drawing, &WorkbenchDrawing::editVertices);
    connect(actions.addDataAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::addDataFromDialog);
    connect(actions.pasteAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::pasteFeatures);
    connect(actions.attributeTableAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::showAttributeTable);
    connect(actions.symbologyAction, &QAction::triggered, this, [this] {
        if (!m_ctx->panes.symbologyPane)
            return;
        // The active id is passed on only if the document still finds a layer for it, otherwise 0.
        // If the active id is 7 and layer 7 is gone, the pane gets 0 instead of a stale id. The
        // layer is set before the pane is shown, so it opens on the right one.
        m_ctx->panes.symbologyPane->setLayer(
            m_ctx->document->layerConst(m_ctx->document->activeId()) ? m_ctx->document->activeId() : 0);
        // The host's callback is optional; without it the pane still takes the new layer but is
        // not brought forward.
        if (m_ctx->host.showSidePane)
            m_ctx->host.showSidePane(m_ctx->panes.symbologyPane);
    });
    connect(actions.toolsAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::showToolBrowser);
    connect(actions.coordinatesAction, &QAction::triggered, this, [this] {
        // Both the pane and the host's callback may be absent, and then the command does nothing.
        if (m_ctx->panes.coordinatePane && m_ctx->host.showSidePane)
            m_ctx->host.showSidePane(m_ctx->panes.coordinatePane);
    });
    connect(actions.lineOfSightAction, &QAction::triggered, m_ctx->parts.drawing, &WorkbenchDrawing::startLineOfSight);
    connect(actions.zoomToSelectionAction, &QAction::triggered, m_ctx->parts.drawing, &WorkbenchDrawing::zoomToSelection);
    connect(actions.exportLayerAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::exportActiveLayer);
    connect(actions.printLayoutAction, &QAction::triggered, m_ctx->parts.results, &WorkbenchResults::printLayout);
    connect(actions.openProjectAction, &QAction::triggered, m_ctx->parts.projectFiles,
            &WorkbenchProjectFiles::openProjectFromDialog);
    connect(actions.saveProjectAction, &QAction::triggered, m_ctx->parts.projectFiles,
            &WorkbenchProjectFiles::saveCurrentProject);
    connect(actions.clearGraphicsAction, &QAction::triggered, m_ctx->parts.drawing, &WorkbenchDrawing::clearGraphics);

    // The draw tools; text and ribbon label are the kind's name.
    const struct {
        // Serves three purposes: it gives the action its name, tells the drawing part what to
        // draw, and is the key in drawActions. A kind may therefore appear in one row only.
        DrawKind kind;
        const char *icon;
        // Alt+1 to Alt+9 follow the row order, which leaves the tenth row, Sector, without a key.
        // Reordering rows does not renumber the keys.
        const char *shortcut;
        const char *tip;
    } drawRows[] = {
        {DrawKind::Point, "add_location_alt", "Alt+1", "Place a marker"},
        {DrawKind::Line, "polyline", "Alt+2", "Draw a line, a click at each bend"},
        {DrawKind::Polygon, "pentagon", "Alt+3", "Draw an area, a click at each corner"},
        {DrawKind::Rectangle, "rectangle", "Alt+4", "Draw a box from corner to corner"},
        {DrawKind::Circle, "circle", "Alt+5", "Draw a circle from its center"},
        {DrawKind::FreehandLine, "gesture", "Alt+6", "Draw a line by dragging"},
        {DrawKind::FreehandArea, "draw", "Alt+7", "Draw an area by dragging"},
        {DrawKind::RangeRings, "adjust", "Alt+8", "Rings at set distances around a point"},
        {DrawKind::BearingLine, "north", "Alt+9", "A line with its true bearing and length"},
        {DrawKind::Sector, "donut_small", "", "A wedge between two bearings"},
    };
    for (const auto &row : drawRows) {
        const QString name = drawKindName(row.kind);
        QAction *draw = makeAction(this, name, row.icon, name, tr(row.tip), QString::fromLatin1(row.shortcut));
        draw->setCheckable(true);
        // A copy for the lambda, which outlives both the loop and the table; capturing the row by
        // reference would leave it dangling once buildActions returns.
        const DrawKind kind = row.kind;
        connect(draw, &QAction::triggered, this, [this, draw, kind] { m_ctx->parts.drawing->drawTool(draw, kind); });
        m_ctx->actions.drawActions[kind] = draw;
    }

    buildFieldActions();

    // The geoprocessing shortcuts: the tip is the tool's description.
    const struct {
        // The same text looks up the description, opens the tool and keys toolActions, so it must
        // match the registry's id exactly. A changed id has to change in both places.
        const char *id;
        const char *icon;
        const char *label;
    } toolRows[] = {
        {"buffer", "adjust", "Buffer"},
        {"clip", "content_cut", "Clip"},
        {"dissolve", "merge", "Dissolve"},
        {"intersect", "join_inner", "Intersect"},
        {"spatialjoin", "hub", "Spatial Join"},
        {"contours", "waves", "Contours"},
        {"hillshade", "landslide", "Hillshade"},
        {"slope", "trending_up", "Slope"},
        {"aspect", "explore", "Aspect"},
        {"tint", "gradient", "Elevation Tint"},
        {"zonal", "bar_chart", "Zonal Stats"},
        {"cutfill", "stack", "Cut and Fill"},
        {"density", "heat", "Heat Map"},
        {"idw", "blur_on", "Interpolate"},
        {"grid", "grid_view", "Grid"},
        {"rings", "adjust", "Range Rings"},
        {"selattr", "filter_alt", "By Attributes"},
        {"selloc", "ads_click", "By Location"},
        {"convexhull", "pentagon", "Convex Hull"},
        {"thiessen", "hexagon", "Thiessen"},
        {"summary", "query_stats", "Statistics"},
    };
    for (const auto &row : toolRows) {
        const QString id = QString::fromLatin1(row.id);
        const QString label = tr(row.label);
        // May be null when the registry has no such id. The action is still made, with its label
        // as the tip: without an entry for "idw" the tip would read "Interpolate".
        const vesk::geoprocessing::tools::ToolSpec *known = vesk::geoprocessing::tools::findTool(id);
        QAction *tool = makeAction(this, label, row.icon, label, known ? known->description : label, QString());
        // Captures the id by value and not the looked-up spec, so the results part resolves the
        // tool again on each trigger.
        connect(tool, &QAction::triggered, this, [this, id] { m_ctx->parts.results->openToolById(id); });
        m_ctx->actions.toolActions[id] = tool;
    }

    // Has to follow the command loop, since it sets the enabled state of actions made there.
    // Without it, those commands would keep their initial state until the next selection change.
    updateSelectionActions();
    // The list is as it was read: the menu is filled, nothing is stored.
    fillBookmarksMenu();
}

// Derives the three enabled states afresh from the document instead of tracking changes, so it can
// be called at any time and repeated calls do no harm.
void GisWorkbench::updateSelectionActions()
{
    // One test covers all three actions, as the same loop in buildActions fills them. Before that
    // loop has run there is nothing to enable, and the call returns.
    if (!m_ctx->actions.clearSelectionAction)
        return;
    bool any = false;
    bool editable = false;
    for (const vesk::gis::document::GisLayer *layer : m_ctx->document->layersTopFirstConst()) {
        if (layer->selection.empty())
            continue;
        any = true;
        // Only layers with a selection get this far, so an editable layer with nothing selected
        // does not count. With three features selected in a read-only layer and none in an
        // editable one, any is true and editable false: Clear and Zoom To are on, Delete is off.
        editable = editable || layer->editable;
    }
    m_ctx->actions.clearSelectionAction->setEnabled(any);
    m_ctx->actions.zoomToSelectionAction->setEnabled(any);
    // One editable layer with a selection is enough, even when read-only layers have selected
    // features too.
    m_ctx->actions.deleteSelectedAction->setEnabled(editable);
}

// The early return matters because a draw or select tool is itself an installed interaction:
// without it, the report of the new tool would clear the check mark of the action that had just
// started it. For other modes, null names no action to spare.
void GisWorkbench::syncToolActions(MapTool tool)
{
    // A map tool installed through setInteraction keeps its action checked;
    // none, or one of the globe's own modes, leaves no tool action checked.
    if (tool == MapTool::Interaction)
        return;
    m_ctx->actions.uncheckTools(nullptr);
}

} // namespace vesk::app::workbench
