#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/globe/GlobeFwd.h"
#include "app/workbench/WorkbenchHost.h"
#include "app/workbench/WorkbenchFwd.h"
#include "app/workbench/WorkbenchParts.h"

class QColor;

namespace vesk::gis {
struct Bounds;
struct Coord;
struct FeatureSet;
struct Geometry;
enum class GeometryKind : std::int32_t;
} // namespace vesk::gis
namespace vesk::gis::document {
struct LayerStyle;
struct LiveLine;
struct LivePoint;
struct LiveShape;
struct LiveShapeStyle;
enum class LiveShapeKind : int;
} // namespace vesk::gis::document
namespace vesk::geoprocessing::tools {
struct RasterOutput;
struct ToolOutput;
struct ToolSpec;
} // namespace vesk::geoprocessing::tools
namespace vesk::app::globe {
enum class MapTool : int;
}
namespace vesk::app::workbench {

struct RoutedPath;
struct WorkbenchActions;
struct WorkbenchPanes;
enum class DrawKind : int;

// The controller of the window's GIS side: owns the GIS document and its
// mirror on the globe, the panes, the actions and the bookmarks, all held in
// the record its parts share (WorkbenchContext.h). Its parts own the rest,
// each made from that record and the document, never from the workbench:
// making, placing and showing the panes and the identify pane's click tool
// (WorkbenchPaneControl), project and session files (WorkbenchProjectFiles),
// drawing and the map tools (WorkbenchDrawing), layer styling, the legend,
// the layer menu and the ribbon (WorkbenchStyling), web data and place
// search (WorkbenchWeb), results, calculated fields, exports, the map image
// and data coming in (WorkbenchResults), and the field parts. Callers reach
// a part through `parts()`; the operations kept here are the workbench's
// own, most of them calls into a part.
class GisWorkbench : public QObject {
    Q_OBJECT
public:
    // The globe and the dialog parent must outlive the workbench.
    GisWorkbench(vesk::app::globe::GlobeView *globe, QWidget *dialogParent, WorkbenchHost host, QObject *parent = nullptr);
    ~GisWorkbench() override;

    vesk::gis::document::GisDocument *document() const;
    vesk::map::document::GisMap *gisMap() const;
    // The panes and the contents list (WorkbenchContext.h), each null until
    // made; the window's containers own them once placed. Null after the
    // window has deleted one.
    const WorkbenchPanes &panes() const;
    QMenu *bookmarksMenu() const;

    // The parts that do the work (WorkbenchParts.h), never null; callers
    // reach a part's own members through them (a caller that uses a part's
    // type includes its header).
    const WorkbenchParts &parts() const;

    bool saveProject(const QString &path);
    bool openProject(const QString &path);

    // "session.veskproj" in the per-user application data folder.
    static QString sessionPath();
    // Takes the work's snapshot now and writes it on a worker thread through
    // an atomic replace, so the interface does not wait for a large session.
    // While an earlier write still runs, nothing is started. A failed write
    // keeps the old file and logs one warning. The wait for a running write
    // is the project files' waitForSessionSave.
    void saveSession();
    // Adds the session's layers. A session that cannot be read is moved
    // aside to "session.veskproj.damaged" (replacing an older one) with one
    // warning; layers whose data file is missing are kept and written back
    // by the next session save, so they return once the file does.
    void restoreSession();

    QJsonArray bookmarksJson() const;
    // Replaces every bookmark; stores and shows nothing.
    void setBookmarks(const QJsonArray &array);
    // Stores the bookmarks in the settings and rebuilds the Bookmarks menu.
    void rebuildBookmarks();
    void storeBookmarks();

    // The project commands (the other handlers are the project files').
    void saveProjectAs();
    void newProject();

    // Data coming in and going out, styles and calculated fields
    // (WorkbenchResults, where the Add Data dialog, its filter and pasting
    // are; the style commands WorkbenchStyling). GDAL reaches no network
    // while they run.
    //
    // Adds one vector layer on top (the document names it uniquely and makes
    // it active) and shows it in the attribute table. Without a style the
    // layer takes the default style of its kind and place.
    void addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath,
                     std::optional<vesk::gis::document::LayerStyle> style);
    // Imports one file (every layer it holds) and frames what it added;
    // remembers the file's folder when at least one layer came of it. The
    // file is read off the window's thread and its layers come later, files
    // in the order given (WorkbenchResults::dataFileAdded says when).
    void addDataFile(const QString &path);
    // Files or downloaded data being read, or waiting to be.
    bool readingData() const;
    // Applies "graduated:<field>[:ramp]", "categories:<field>[:ramp]",
    // "single[:field]" or "labels[:field]" (kinds in any case) to the active
    // layer; false, changing nothing, without an active layer or for any
    // other command.
    bool styleActiveLayer(const QString &command);
    // Calculate Field on that layer: asks for the field and the expression,
    // then the results' calculateFieldValues. Unknown ids do nothing.
    void calculateField(std::uint64_t layerId);
    // Asks for a file and writes the layer (or, when the user says so, its
    // selected features) to it; the format follows the extension. The
    // document is never changed.
    void exportLayer(std::uint64_t layerId);

    // The workbench's commands (GisWorkbenchActions.cpp): made once by
    // buildActions, null before; the window and the ribbon and menu fillers
    // place these same actions. The actions (WorkbenchContext.h) hold every
    // command, the draw tools by kind and the geoprocessing shortcuts by id.
    void buildActions();
    const WorkbenchActions &actions() const;

    // Map tools (WorkbenchDrawing).
    void drawingFinished(DrawKind kind, vesk::gis::Geometry geometry, double measure);
    void deleteSelected();

    // Selects every feature of the layer; nothing for an unknown id.
    void selectAll(std::uint64_t layerId);

    // Bookmarks (GisWorkbenchBookmarks.cpp).
    // Asks "Add Bookmark" / "Name" (default "View n"); a confirmed, non-blank
    // name stores the current camera and rebuilds the menu.
    void addBookmark();

    // One legend block per visible vector layer, top first, while the
    // legend's action (WorkbenchStyling) is checked; an empty list otherwise.
    void refreshMapLegend();

    // Live layers: each call replaces the layer's whole content.
    void setLivePoints(const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed, double size,
                       int labelSize, bool halo);
    void setLiveLines(const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                      double width, bool listed);
    void setLiveShapes(const QString &name, vesk::gis::document::LiveShapeKind kind,
                       const std::vector<vesk::gis::document::LiveShape> &shapes,
                       const vesk::gis::document::LiveShapeStyle &style, bool listed);
    void setLiveTiles(const QString &name, const QString &url, int maxZoom, double opacity);
    void removeLiveLayer(const QString &name);

    // The user's own location: receiver fix, then the location set by hand,
    // then the system's within `maxAgeMs`; and the actions around it. The
    // members below are calls into its owner.
    // Once, from the window; a null `system` makes Qt's default source.
    void connectReceiver(vesk::gnss::GnssLink *link, vesk::gnss::SystemLocation *system = nullptr);
    bool receiverHasFix() const;
    std::optional<std::pair<double, double>> currentLocation(qint64 maxAgeMs) const;
    std::optional<std::pair<double, double>> systemLocation(qint64 maxAgeMs) const;
    bool usesManualLocation() const;
    void setManualLocation(std::optional<std::pair<double, double>> location);
    void pickManualLocation();
    void showGpsActionsMenu(const QPoint &globalAnchor);
    void enterManualLocation();
    void showMyLocation();
    void dropGpsMarker();
    void headingLine();
    // The bearing line and the averaged waypoint (WaypointDialogs.h).
    void bearingAndDistance(const vesk::gis::Coord &start);
    void averagedWaypoint();
    // WFS layers and imagery catalogue sources (SourceImports.h).
    void addWfsLayer();
    bool addImagerySource(const QString &id);
    // The wind plot and the scent cone (WindTools.h).
    void toggleWindPlot(bool on);
    void requestWindPlot();
    void requestScentCone(const vesk::gis::Coord &point);
    // The Route tool's router and save (TrailRoutes.h).
    void requestTrailRoute(const std::vector<vesk::gis::Coord> &waypoints, std::function<void(RoutedPath)> answer);
    void finishPlannedRoute(const RoutedPath &route);
    // Track recording and photo waypoints (TracksAndPhotos.h).
    void setTrackRecording(bool on);
    void recordTrackPoint();
    std::optional<std::pair<double, double>> trackPosition() const;
    void addPhotoWaypoints();

    // Asks the globe for one click (the coordinate pane's pick button and
    // the geoprocessing pane's point parameters).
    void pickPoint(const QString &hint, std::function<void(const vesk::gis::Coord &)> done);

    // ---- Results that end in the document (WorkbenchDrawing,
    // WorkbenchResults).

    // A named point on the map-items point layer, with an empty description,
    // the draw colour and the creation time; it becomes the layer's only
    // selected feature. Always succeeds.
    void addPointItem(double lat, double lon, const QString &name);
    // One raster layer from a tool's raster result (rasterLayer): the grid's
    // outermost cell centres widened by half a cell, the picture, ramp, units
    // and range.
    void addRasterLayer(const vesk::geoprocessing::tools::RasterOutput &raster);
    // The layer a new drawing of that geometry kind goes to: the active layer
    // when it is an editable feature layer of that kind, else the document's
    // drawn-items layer of the kind (made when missing). Never null.
    const vesk::gis::document::GisLayer *drawTargetLayer(vesk::gis::GeometryKind kind);
    // Appends a drawn feature with the layer's next id; writes the texts that
    // are not empty and the creation time into the layer's "name",
    // "description", "colour" and "created" fields where it has them; makes
    // it the document's only selected feature and shows it in the item pane.
    void addDrawnFeature(const vesk::gis::document::GisLayer *layer, vesk::gis::Geometry geometry, const QString &name,
                         const QString &description, const QString &colour);

    // The "Export Map Image…" action: asks for a PNG or JPEG file and saves
    // the globe's picture there ("Saved the map to %1").
    void exportMapImage();
    // Grabs the globe and saves it; false, having said "The map image could
    // not be saved.", when the grab is empty or the file cannot be written.
    bool saveMapImage(const QString &path);
    // ---- end of the results block.

    // Web data, map services and place search (WorkbenchWeb). Requests are
    // answered on the GUI thread; every message goes to the status line.
    //
    // Downloads one GeoJSON, KML or GPX file from an http or https address
    // and adds its layers, as a data file's are, with GDAL kept offline.
    void addDataFromUrl();
    // Asks a WMS for its layers, lets the user pick one (or type its name
    // when none is listed) and adds a map-service layer of it.
    void addWms();
    // Adds a map-service layer drawn from a {z}/{x}/{y} tile template.
    void addTileLayer();
    // Asks the place search service for `text` and shows the places found
    // in a menu under `anchor` (at the mouse pointer once it is gone).
    void searchPlaces(const QString &text, QObject *anchor);

signals:
    void projectChanged(const QString &path);
    // After every change of the manual location, every system fix taken
    // and every change of follow-my-location.
    void locationChanged();

private:
    // Makes the field tools' actions (the route tool among them) and the
    // map legend's; part of buildActions.
    void buildFieldActions();
    // Enables Clear Selection and Zoom to Selection while any layer has a
    // selection, Delete Selected while an editable one has; nothing before
    // buildActions.
    void updateSelectionActions();
    // Unchecks every tool action when the globe reports a tool of its own
    // or none; an installed map tool leaves them as they are.
    void syncToolActions(vesk::app::globe::MapTool tool);
    // Refills the Bookmarks menu from the list; stores nothing.
    void fillBookmarksMenu();
    // The Remove entries' work: removes the bookmark at that index, stores
    // the list and rebuilds the menu; an index at or past the end (a stale
    // entry) does nothing.
    void removeBookmark(std::size_t index);
    void status(const QString &text) const;
    void log(const QString &text) const;

    // The record the parts are made from; it holds the panes, actions and
    // bookmarks as well.
    std::unique_ptr<WorkbenchContext> m_ctx;
    std::unique_ptr<LiveLayers> m_liveLayers;
};

} // namespace vesk::app::workbench
