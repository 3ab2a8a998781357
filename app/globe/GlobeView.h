#pragma once

#include "app/globe/EngineView.h"
#include "app/globe/GlobeArchives.h"
#include "app/globe/GlobeFwd.h"
#include "app/globe/GlobeViewshed.h"
#include "app/globe/MapInteraction.h"
#include "app/globe/MapLegend.h"
#include "app/globe/Profile.h"
#include "base/GeoBox.h"
#include "geo/Measurement.h"
#include "map/engine/EngineFwd.h"
#include "map/overlays/OverlaysFwd.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QPoint>
#include <QStringList>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QRubberBand;
class QThreadPool;

namespace vesk::map::terrain {
struct TerrainBands;
}

namespace vesk::app::globe {

// The view's own tools, one at a time; `Interaction` stands for an installed
// MapInteraction and is never requested.
enum class MapTool : int { None, Distance, Area, Bearing, Profile, Viewshed, PointInfo, Interaction };

// What the globe is handed by its window: the engine's services (with the
// overlays' imagery factories), the provider key store (with its Google
// session client; it outlives the view), and the addresses of the public
// services the globe reads, each with a VESK_ environment override so tests
// can point it at 127.0.0.1.
struct GlobeServices {
    std::shared_ptr<const vesk::map::engine::EngineServices> engine;
    vesk::map::overlays::MapKeys *keys = nullptr;
    QString terrainTemplate; // terrarium WebP tiles, ".../{z}/{x}/{y}.webp"   (VESK_TERRAIN_URL)
    QString vectorTileJson;  // the OpenFreeMap planet TileJSON document       (VESK_OPENFREEMAP_URL)
    // The clock of the view's touch gestures; outlives the view.
    const vesk::base::Clock *clock = &vesk::base::systemClock();

    // The given engine services and keys, the addresses from the environment.
    static GlobeServices fromEnvironment(std::shared_ptr<const vesk::map::engine::EngineServices> engine,
                                         vesk::map::overlays::MapKeys &keys);
};

// The style file of a "vector:" id, or empty: the style name and ".json" in
// "data/styles/" beside the program, else in the build's data folder. The
// name after "vector:" must be a plain file name (letters, digits, "-", "_"
// and inner "."), so an id from a project, a setting or the command line
// never reaches a file outside the style folders.
QString vectorStylePath(const QString &id);

// Whether a tile URL template is served by `host` (a host name, with
// ":port" when the template names one): compared without case, a label of
// the template holding a placeholder ("{s}", "mt{s}") standing for any one
// label of the host.
bool templateServedBy(const QString &urlTemplate, const QString &host);

// The 3D map widget: camera, clicks and map tools, terrain archives, and the
// signals by which the rest of the program follows the map.
class GlobeView : public EngineView {
    Q_OBJECT
public:
    // The visible box on the ground: south, west, north, east in degrees.
    using GroundBox = base::GeoBox;

    // What a viewshed is computed with.
    using ViewshedSettings = vesk::app::globe::ViewshedSettings;

    // Throws std::invalid_argument when `services` lack the engine's
    // services or the key store.
    explicit GlobeView(GlobeServices services, QWidget *parent = nullptr);
    ~GlobeView() override;

    // The camera; before any camera was set, the default one.
    vesk::map::engine::Camera camera() const;
    double latitude() const { return camera().target.lat; }
    double longitude() const { return camera().target.lon; }
    double range() const { return camera().range; }
    double heading() const { return camera().heading; }
    double pitch() const { return camera().pitch; }
    static vesk::map::engine::Camera defaultCamera();
    // True for the default camera's place and range (to tell a stored camera from it).
    static bool isDefaultView(double lat, double lon, double range);

    // Sets the camera at once; range clamped to 50 … 40,000,000 m.
    void setView(double lat, double lon, double range, double heading, double pitch);
    // Distance and tilt, each optional; a glide once a camera is set.
    void setRangeAndPitch(std::optional<double> range, std::optional<double> pitch);
    // Frames a box of ground; a box whose west lies east of its east crosses
    // the antimeridian and is framed across it. A flight once a camera is
    // set, unless `fly` is false.
    void frameBox(const GroundBox &box, bool fly = true);
    // The ground in view (never empty).
    std::optional<GroundBox> groundBox() const;
    // Ground metres per screen pixel across the view centre; 0 when unknown.
    double metresPerPixel() const;

    // The sources (kept by the view's GlobeSources): basemaps, map and
    // terrain archives, tilesets and the buildings and trees scenes.
    QString basemapId() const;
    // Chooses a basemap: a catalogue id, "vector:" and a style name, or
    // "archive:" and an opened map archive's path. True when it is shown
    // afterwards; an id of no known form changes nothing.
    bool setBasemap(const QString &id);
    // Builds the basemap layer of an id and swaps it in; quiet when nothing
    // could be built (the old basemap stays).
    void buildBasemap(const QString &id);
    // Builds the shown basemap again (a key changed); the id stays when the
    // build is refused or waits for a Google session.
    void rebuildBasemap();
    // Registers a map archive under "archive:" + path and, with `use`, shows
    // it as the basemap; nothing (and a message) when it cannot be used.
    std::optional<ArchiveListing> openMapArchive(const QString &path, bool use);
    std::optional<ArchiveListing> archiveInfo(const QString &id) const;
    // The built-in vector basemaps whose style file is found, as (id,
    // title) pairs in their fixed order; what the basemap menus offer.
    static std::vector<std::pair<QString, QString>> vectorBasemaps();
    // The world overview the build ships (shorelines, lakes, rivers and
    // borders to zoom 7): always under the chosen basemap, so the Earth shows
    // where that cannot be had, and a basemap of its own under this id.
    static QString worldOverviewId();
    static QString worldOverviewTitle();
    // Its archive beside the program, else the build's; empty when neither
    // exists or this build has no style for it.
    static QString worldOverviewPath();
    quint64 basemapLayer() const;
    // Hides (true) or shows the country and state lines of vector basemaps;
    // a change rebuilds a shown basemap at once.
    void setShowBorders(bool on);
    bool showBorders() const;

    // Adds a terrarium archive to the terrain; nothing (and a message) when it
    // cannot be read or holds vector tiles. Opening one path twice returns the
    // first description.
    std::optional<ArchiveListing> openTerrainArchive(const QString &path);
    // The paths of the terrain archives on the globe, in the order they were opened.
    QStringList terrainArchivePaths() const;
    // Takes a tileset or a terrain archive off the globe.
    void removeSource(const QString &path);
    // Puts a 3D Tiles tileset on the globe (GlobeTilesets.cpp): a
    // tileset.json address or path, or "ion:" and an asset id. Returns its
    // title ("Cesium ion asset N", the address's host and path, or the
    // tileset's folder name); the source itself when it is already shown;
    // nothing when the engine refused it (its reason goes to `message`).
    std::optional<QString> addIonAsset(const QString &source, const QString &token);
    // Adds the public terrain layer once.
    void ensureTerrainLayer();
    quint64 terrainLayer() const;

    // Installs a map tool, or removes the current one when `next` is empty.
    void setInteraction(std::shared_ptr<MapInteraction> next);
    MapInteraction *interaction() const { return m_tool.get(); }

    // Settled: the engine needs no redraw and no view job is busy.
    // True when the engine needs no more frames and no point query runs.
    bool isSettled() const;

    // The current credit line (never shown on the map: the window shows it).
    QString attributionText() const;
    // Credit lines of other sources (map services, address points), shown
    // after the basemap's credit; the same list twice changes nothing.
    void setExtraCredits(const QStringList &lines);
    bool metric() const { return m_metric; }
    // Metric or imperial units for the scale bar, at once.
    void setMetric(bool on);
    GpsControls *gpsControls() const { return m_gpsControls; }
    // The ground height under a point, answered by pointElevation; a newer
    // query makes the answer of an older one be dropped.
    void startPointQuery(double lat, double lon);
    // Terrain heights along points in the background, for whoever asks.
    HeightSampler &heights() const { return *m_heights; }
    const GlobeServices &services() const { return m_services; }

    // Measuring (kept by the view's GlobeMeasure). measureFrom starts a mode with its
    // first point placed; measurePath measures a whole path at once (a path
    // too short to finish leaves the view measuring with its points).
    void measureFrom(vesk::geo::MeasureMode mode, double lat, double lon);
    void measurePath(vesk::geo::MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path);
    void profileAlong(const std::vector<vesk::map::engine::GeoPoint> &path);
    // Point information for a position: pointInspected at once, then
    // pointElevation once the ground height is known.
    void inspectPoint(double lat, double lon);
    MapTool currentTool() const;
    const vesk::geo::Measurement &measurement() const;
    ToolPill *toolPill() const { return m_toolPill; }
    ReadoutCard *readoutCard() const { return m_readoutCard; }

    // Viewshed (kept by the view's GlobeViewshed): computed at once when the terrain
    // layer exists, else as soon as it does (a later call replaces the wait).
    void viewshedFrom(double lat, double lon);
    void setViewshedSettings(const ViewshedSettings &settings);
    const ViewshedSettings &viewshedSettings() const;
    bool viewshedShown() const;

public slots:
    // A provider key was stored or removed: the shown basemap of that
    // provider is rebuilt with the new key, or replaced by the default one.
    void onMapKeyChanged(const QString &provider);
    void northUp();
    void setTilted(bool tilted);
    void setCentre(double lat, double lon);
    void goTo(double lat, double lon);
    void flyTo(double lat, double lon, double rangeM);
    void zoomBy(double steps);
    // Ends whatever tool is active.
    void putToolAway();
    void requestTool(vesk::app::globe::MapTool tool);
    void finishMeasure();
    void undoMeasure();
    void dismissMeasure();
    void clearViewshed();
    void setGraticuleVisible(bool on);
    void setUtmGridVisible(bool on);
    void setSkyVisible(bool on);
    // Buildings and trees from the OpenFreeMap vector tiles (GlobeScenes.cpp):
    // the first switch asks for the TileJSON that names the tiles; a layer,
    // once made, stays and is only hidden.
    void setBuildingsVisible(bool on);
    void setTreesVisible(bool on);

    // Terrain tints, kept by the view's GlobeTints. The slope layers are made
    // on first use and then only hidden; the sun-shade and terrain-colouring
    // layers exist while switched on and are made again for every new moment
    // or band set. Opacities are clamped to 0 … 1 and kept for layers made
    // later.
    void setSlopeAngleVisible(bool on);
    void setSlopeAspectVisible(bool on);
    void setSlopeAngleOpacity(double opacity);
    void setSlopeAspectOpacity(double opacity);
    // `timeMs`: the moment, milliseconds since 1970-01-01 UTC.
    void setSunShade(bool on, double timeMs);
    void setSunShadeOpacity(double opacity);
    // `encodedBands`: the band set in its saved form.
    void setTerrainBands(bool on, std::string encodedBands);
    void setTerrainBandsOpacity(double opacity);
    // The colour-blind palettes of the slope layers and the legend; the
    // existing tint layers are made again with it.
    void setColourBlind(bool on);
    // The blocks of the GIS layers; the legend lists them before its own.
    void setLegendBlocks(std::vector<LegendBlock> blocks);
    // Elevation band limits in the legend in feet (true) or metres.
    void setTintLegendFeet(bool feet);

public:
    quint64 buildingsLayer() const;
    quint64 treesLayer() const;
    quint64 slopeAngleLayer() const;
    quint64 slopeAspectLayer() const;
    quint64 sunShadeLayer() const;
    quint64 terrainBandsLayer() const;
    bool colourBlind() const;
    MapLegend *legend() const { return m_legend; }

signals:
    void viewChanged();
    void contextReady(const QString &description);
    void basemapChanged(const QString &id);
    void tileActivity(int pending);
    // The shown basemap's tile host keeps failing: on its first failed
    // answer and every 25th in a row; `reason` says how the last one failed.
    void sourceProblem(const QString &basemapId, const QString &reason, int failures);
    // An engine message, a refused click or a notice of the view.
    void message(const QString &line);
    // An online service of the map got no answer at all (no name, refused,
    // timed out): this machine is likely offline. After `message`.
    void networkUnreachable();
    void contextRequested(double lat, double lon, QPoint globalPos);
    void mapClicked(double lat, double lon, QPoint globalPos);
    void attributionChanged(const QString &text);
    void pointElevation(double lat, double lon, std::optional<double> metres);
    void pointInspected(double lat, double lon);
    void toolChanged(vesk::app::globe::MapTool tool);
    void profileCleared();
    // Short viewshed text for its pane; empty when none is shown.
    void viewshedSummary(const QString &text);
    void profileStarted(const QString &name);
    void profileReady(const QString &name, const vesk::app::globe::ProfileSummary &summary);
    // `reason` is a sentence for the user.
    void profileFailed(const QString &name, const QString &reason);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyCamera(const vesk::map::engine::Camera &camera, int flight);
    // Engine messages with every key handed to the engine masked.
    QString maskedMessage(const std::string &text) const;
    void afterToolInput();
    // Makes the view's sources with their hooks, before anything reads them.
    void createSources();
    // Makes the view's parts (tints, viewshed, profile, measure) with their hooks.
    void createParts();
    // The on-map widgets: credit line, bottom controls, top cards, compass,
    // scale and grid labels.
    void createOnMapWidgets();
    void updateAttribution();
    void placeAttribution();
    void placeBottomControls();
    void placeTopCards();
    void scheduleOverlayRefresh();
    // Emits sourceProblem for the failing tile hosts that serve the basemap.
    void reportSourceProblems();
    void refreshOverlays();
    void updateToolPill();
    bool measuring() const;
    void startMeasure(vesk::geo::MeasureMode mode);
    void measureClick(double x, double y);
    void refreshMeasure();
    void beginPointInfo();
    void beginViewshedPlacement();
    // Ends a measurement and waits for the click that places a viewshed
    // (`viewshed`) or asks what is at a point.
    void beginPlacement(bool viewshed);
    void computeViewshedAt(double lat, double lon);
    // Starts what waited for the terrain layer.
    void startPendingJobs();
    void startProfile(const std::vector<vesk::map::engine::GeoPoint> &path);
    // Terrain tints, kept by GlobeTints; kinds 3 and 4 are the slope
    // layers, 5 sun shade, 6 terrain colouring.
    void setSlopeLayerVisible(int kind, bool on);
    void rebuildTintLayer(int kind);
    // Makes the existing tint layers again from the current source and palette.
    void rebuildTerrainLayers();
    // The newest terrain archive's path, else the public terrain template.
    QString tintSource() const;
    void updateTintLegend();
    void updateSlopeLegend();
    // A band limit as the legend shows it: whole degrees, or whole feet
    // (grouped as the user's locale groups) or metres for elevations.
    QString bandValueText(const vesk::map::terrain::TerrainBands &bands, double value) const;

    GlobeServices m_services;
    bool m_cameraSet = false;
    std::optional<vesk::map::engine::Camera> m_lastCamera;
    int m_lastPendingLoads = -1;
    QPoint m_pressPos;
    bool m_swallowRelease = false;
    std::shared_ptr<MapInteraction> m_tool;
    QRubberBand *m_rubberBand = nullptr;
    bool m_boxDragArmed = false;

    QString m_attributionOverride;
    QStringList m_extraCredits;
    std::vector<std::string> m_lastCredits;
    bool m_metric = true;
    bool m_overlayRefreshQueued = false;
    QLabel *m_attributionLabel = nullptr;
    ToolPill *m_toolPill = nullptr;
    ReadoutCard *m_readoutCard = nullptr;
    MapControls *m_mapControls = nullptr;
    GpsControls *m_gpsControls = nullptr;
    ScaleBar *m_scaleBar = nullptr;
    GridLabels *m_gridLabels = nullptr;
    QThreadPool *m_jobPool = nullptr;
    int m_pointGeneration = 0;
    int m_pointJobs = 0;
    MapTool m_lastTool = MapTool::None;
    bool m_viewshedPlacing = false;
    bool m_pointInfoPlacing = false;
    std::optional<std::pair<double, double>> m_pendingInspect;
    std::unique_ptr<GlobeViewshed> m_viewshed;
    std::unique_ptr<GlobeProfile> m_profile;
    std::unique_ptr<GlobeMeasure> m_measure;

    MapLegend *m_legend = nullptr;
    std::unique_ptr<GlobeTints> m_tints;
    std::unique_ptr<GlobeSources> m_sources;
    // Goes (waiting for its sampling) before the engine it reads.
    std::unique_ptr<HeightSampler> m_heights;
};

} // namespace vesk::app::globe

Q_DECLARE_METATYPE(vesk::app::globe::MapTool)
Q_DECLARE_METATYPE(vesk::app::globe::GlobeView::ViewshedSettings)
