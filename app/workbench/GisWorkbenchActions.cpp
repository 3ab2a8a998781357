// The workbench's commands: every action made in one pass, the switching of
// the map tools (at most one tool action checked, and checked only while its
// tool is the globe's), the selection commands' enabled states, and the
// geoprocessing shortcuts.
#include "app/workbench/GisWorkbench.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "gis/document/GisDocument.h"

#include <QAction>
#include <QKeySequence>

using vesk::app::globe::MapTool;

namespace vesk::app::workbench {

QAction *makeAction(QObject *parent, const QString &text, const char *iconName, const QString &iconText,
                    const QString &tip, const QString &shortcut)
{
    auto *action = new QAction(text, parent);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut, QKeySequence::NativeText));
    action->setIcon(vesk::ui::kit::tintedIcon(QString::fromLatin1(iconName), Qt::white, Qt::white, QColor(0xD9, 0x78, 0x24)));
    action->setIconText(iconText);
    const QString keys = action->shortcut().toString(QKeySequence::NativeText);
    action->setToolTip(keys.isEmpty() ? tip : QStringLiteral("%1  \u00b7  %2").arg(tip, keys));
    return action;
}

void GisWorkbench::buildActions()
{
    const auto make = [this](const char *text, const char *icon, const char *iconText, const char *tip,
                             const char *shortcut) {
        return makeAction(this, tr(text), icon, tr(iconText), tr(tip), QString::fromLatin1(shortcut));
    };

    m_identifyAction = make("&Identify", "info", "Identify", "Click a feature to read its attributes", "Ctrl+I");
    m_identifyAction->setCheckable(true);
    connect(m_identifyAction, &QAction::triggered, this, [this] { identifyTool(m_identifyAction); });
    m_selectAction = make("&Select", "arrow_selector_tool", "Select",
                          "Select features: click one or drag a box; Shift adds, Ctrl toggles", "S");
    m_selectAction->setCheckable(true);
    connect(m_selectAction, &QAction::triggered, this, [this] { selectTool(m_selectAction); });
    m_clearSelectionAction =
        make("&Clear Selection", "deselect", "Clear", "Clear the selection in every layer", "Ctrl+Shift+X");
    connect(m_clearSelectionAction, &QAction::triggered, this, [this] { m_document->clearSelection(); });
    m_zoomToSelectionAction =
        make("&Zoom to Selection", "zoom_out_map", "Zoom To", "Zoom to the selected features", "");
    connect(m_zoomToSelectionAction, &QAction::triggered, this, &GisWorkbench::zoomToSelection);
    m_deleteSelectedAction =
        make("&Delete Selected", "delete", "Delete", "Delete the selected features from drawn items", "Del");
    connect(m_deleteSelectedAction, &QAction::triggered, this, &GisWorkbench::deleteSelected);
    m_editVerticesAction = make("Edit &Vertices", "edit", "Edit Vertices",
                                "Move, add and remove the corners of the selected feature", "Ctrl+Shift+W");
    m_editVerticesAction->setCheckable(true);
    connect(m_editVerticesAction, &QAction::triggered, this, &GisWorkbench::editVertices);

    m_addDataAction = make("&Add Data…", "file_open", "Add Data",
                           "Open GeoJSON, KML/KMZ, GPX, Shapefile, GeoPackage, CSV, FlatGeobuf and more",
                           "Ctrl+Shift+O");
    connect(m_addDataAction, &QAction::triggered, this, &GisWorkbench::addDataFromDialog);
    m_addUrlAction =
        make("Add Data from &URL…", "language", "From URL", "Open GeoJSON, KML or GPX from a web address", "");
    connect(m_addUrlAction, &QAction::triggered, this, &GisWorkbench::addDataFromUrl);
    // The window's Viewshed keeps Ctrl+Shift+V, so one key starts one command.
    m_pasteAction = make("&Paste Features", "content_paste", "Paste",
                         "Add GeoJSON, KML, GPX or coordinates from the clipboard", "");
    connect(m_pasteAction, &QAction::triggered, this, &GisWorkbench::pasteFeatures);
    m_addTileLayerAction =
        make("Add &Tile Layer…", "grid_on", "XYZ Tiles", "Add a {z}/{x}/{y} tile service over the basemap", "");
    connect(m_addTileLayerAction, &QAction::triggered, this, &GisWorkbench::addTileLayer);
    m_addWmsAction = make("Add &WMS…", "language", "WMS", "Add layers from an OGC Web Map Service", "");
    connect(m_addWmsAction, &QAction::triggered, this, &GisWorkbench::addWms);
    m_exportLayerAction =
        make("&Export Layer…", "upload_file", "Export Layer", "Save the layer in the Contents pane to a file", "Ctrl+E");
    connect(m_exportLayerAction, &QAction::triggered, this, &GisWorkbench::exportActiveLayer);
    m_exportImageAction = make("Export Map &Image…", "photo_camera", "Map Image",
                               "Save the map as it is shown, as PNG or JPEG", "Ctrl+Shift+S");
    connect(m_exportImageAction, &QAction::triggered, this, &GisWorkbench::exportMapImage);
    m_printLayoutAction = make(
        "&Print Layout…", "print", "Print Layout",
        "Lay the map out on a page with a title, legend, scale bar and north arrow, and save it as PDF", "Ctrl+P");
    connect(m_printLayoutAction, &QAction::triggered, this, &GisWorkbench::printLayout);

    m_newProjectAction = make("&New Project", "note_add", "New", "Start an empty project", "Ctrl+N");
    connect(m_newProjectAction, &QAction::triggered, this, &GisWorkbench::newProject);
    m_openProjectAction =
        make("&Open Project…", "folder_open", "Open", "Open a VESK Dididovevov project", "Ctrl+Shift+P");
    connect(m_openProjectAction, &QAction::triggered, this, &GisWorkbench::openProjectFromDialog);
    m_saveProjectAction =
        make("&Save Project", "save", "Save", "Save the project: layers, styles, view and bookmarks", "Ctrl+S");
    connect(m_saveProjectAction, &QAction::triggered, this, &GisWorkbench::saveCurrentProject);
    m_saveProjectAsAction = make("Save Project &As…", "save_as", "Save As", "Save the project under a new name", "");
    connect(m_saveProjectAsAction, &QAction::triggered, this, &GisWorkbench::saveProjectAs);

    m_attributeTableAction =
        make("&Attribute Table", "table", "Attribute Table", "The fields of every feature in a layer", "Ctrl+T");
    connect(m_attributeTableAction, &QAction::triggered, this, &GisWorkbench::showAttributeTable);
    m_symbologyAction = make("S&ymbology", "palette", "Symbology",
                             "How the layer is drawn: colors, classes and labels", "Ctrl+Y");
    connect(m_symbologyAction, &QAction::triggered, this, [this] {
        if (!m_symbologyPane)
            return;
        m_symbologyPane->setLayer(m_document->layerConst(m_document->activeId()) ? m_document->activeId() : 0);
        if (m_host.showSidePane)
            m_host.showSidePane(m_symbologyPane);
    });
    m_toolsAction = make("&Geoprocessing Tools", "construction", "Tools", "Every analysis tool, searchable",
                         "Ctrl+Shift+T");
    connect(m_toolsAction, &QAction::triggered, this, &GisWorkbench::showToolBrowser);
    m_coordinatesAction = make("&Convert Coordinates", "my_location", "Coordinates",
                               "A point in DD, DMS, DDM, UTM, MGRS and any coordinate system", "Ctrl+Shift+C");
    connect(m_coordinatesAction, &QAction::triggered, this, [this] {
        if (m_coordinatePane && m_host.showSidePane)
            m_host.showSidePane(m_coordinatePane);
    });
    m_lineOfSightAction = make("&Line of Sight", "visibility", "Line of Sight",
                               "Can one point see another? Click the observer, then the target", "Ctrl+Shift+L");
    m_lineOfSightAction->setCheckable(true);
    connect(m_lineOfSightAction, &QAction::triggered, this, &GisWorkbench::startLineOfSight);
    m_clearGraphicsAction = make("Clear &Graphics", "layers_clear", "Clear Sightlines",
                                 "Take lines of sight and other analysis graphics off the map", "");
    connect(m_clearGraphicsAction, &QAction::triggered, this, &GisWorkbench::clearGraphics);
    m_addBookmarkAction = make("&Add Bookmark…", "bookmark_add", "Bookmark", "Remember this view by name", "Ctrl+B");
    connect(m_addBookmarkAction, &QAction::triggered, this, &GisWorkbench::addBookmark);

    // The draw tools; text and ribbon label are the kind's name.
    const struct {
        DrawKind kind;
        const char *icon;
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
        const DrawKind kind = row.kind;
        connect(draw, &QAction::triggered, this, [this, draw, kind] { drawTool(draw, kind); });
        m_drawActions[kind] = draw;
    }

    buildFieldActions();

    // The geoprocessing shortcuts: the tip is the tool's description.
    const struct {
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
        const vesk::geoprocessing::tools::ToolSpec *known = vesk::geoprocessing::tools::findTool(id);
        QAction *tool = makeAction(this, label, row.icon, label, known ? known->description : label, QString());
        connect(tool, &QAction::triggered, this, [this, id] { openToolById(id); });
        m_toolActions[id] = tool;
    }

    updateSelectionActions();
    // The list is as it was read: the menu is filled, nothing is stored.
    fillBookmarksMenu();
}

void GisWorkbench::updateSelectionActions()
{
    if (!m_clearSelectionAction)
        return;
    bool any = false;
    bool editable = false;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (layer->selection.empty())
            continue;
        any = true;
        editable = editable || layer->editable;
    }
    m_clearSelectionAction->setEnabled(any);
    m_zoomToSelectionAction->setEnabled(any);
    m_deleteSelectedAction->setEnabled(editable);
}

void GisWorkbench::uncheckToolActions(QAction *keep)
{
    for (QAction *other :
         {m_identifyAction, m_selectAction, m_lineOfSightAction, m_editVerticesAction, m_routeAction})
        if (other && other != keep)
            other->setChecked(false);
    for (const auto &[kind, other] : m_drawActions)
        if (other && other != keep)
            other->setChecked(false);
}

void GisWorkbench::activateTool(QAction *action, std::shared_ptr<globe::MapInteraction> tool)
{
    if (!m_globe)
        return;
    if (action && action->isCheckable() && !action->isChecked()) {
        // The user has just switched the tool off: the globe drops it.
        m_globe->setInteraction(nullptr);
        return;
    }
    uncheckToolActions(action);
    m_globe->setInteraction(std::move(tool));
    if (action && action->isCheckable())
        action->setChecked(true);
}

void GisWorkbench::syncToolActions(MapTool tool)
{
    // A map tool installed through setInteraction keeps its action checked;
    // none, or one of the globe's own modes, leaves no tool action checked.
    if (tool == MapTool::Interaction)
        return;
    uncheckToolActions(nullptr);
}

QAction *GisWorkbench::drawAction(DrawKind kind) const
{
    const auto found = m_drawActions.find(kind);
    return found == m_drawActions.end() ? nullptr : found->second;
}

QAction *GisWorkbench::toolAction(const QString &id) const
{
    const auto found = m_toolActions.find(id);
    return found == m_toolActions.end() ? nullptr : found->second;
}

} // namespace vesk::app::workbench
