#pragma once

#include "app/mainwindow/AddressMenu.h"
#include "app/shell/CommandLine.h"
#include "app/shell/PictureMode.h"
#include "app/server/ui/ServerDialogs.h"
#include "base/Clock.h"
#include "map/engine/facade/MapFacade.h"
#include "map/terrain/TerrainBands.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <memory>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QSettings;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QThreadPool;
class QTimer;
class QToolButton;
class QWidgetAction;

namespace vesk::gnss::ui { class ReceiverPanel; }
namespace vesk::offline::ui { class DownloadAreaPane; }
namespace vesk::map::overlays { class MapKeys; }
namespace vesk::geoprocessing::ui { class GeoprocessingPane; }
namespace vesk::gnss { class GnssLink; }
namespace vesk::plugins { struct PluginManifest; }
namespace vesk::plugins::manager { class PluginManager; }
namespace vesk::gis::document { struct LiveLine; }
namespace vesk::app::kit { class ChatPane; }
namespace vesk::app::kit { class CommandBar; }
namespace vesk::app::kit { class LayersPanel; }
namespace vesk::app::kit { class NotificationCenter; }
namespace vesk::app::kit { class NotificationPanel; }
namespace vesk::app::kit { class Ribbon; }
namespace vesk::app::kit { class SidePanel; }
namespace vesk::app::kit { class ToastStack; }
namespace vesk::app::shell { class Updater; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::globe::panes { class PointInfoPane; }
namespace vesk::app::globe::panes { class ProfilePanel; }
namespace vesk::app::globe::panes { class ViewshedPane; }
namespace vesk::app::server::ui { class ServerPane; }
namespace vesk::app::sync::ui { class TeamSyncPane; }
namespace vesk::app::team { class TeamPane; }
namespace vesk::app::workbench { class GisWorkbench; }
namespace vesk::app::mainwindow {

class AccountWiring;
class ServerWiring;
class AnalysisPanes;
class ReceiverWiring;
class DownloadWiring;
class PluginHost;
class TeamSyncWiring;
class UasWiring;
class ReferenceOverlaysWiring;
class MapStylingWiring;

class TerrainTintRows;
class TilesetSources;
class ArchiveSources;
class GlobeCommands;
class WindowCommands;
struct CommandRoutes;

// The program's one top-level window: the globe in the middle, the command
// row and ribbon above it, the side column with the contents and side panels
// beside it, the task tabs with the message log below it and the status bar.
// It holds every command as a shared action and answers the text commands of
// the command line, the search box and links. Each group of its operations
// lives in a file of its own in this folder; the panes it hosts are made by
// the builders under panes/. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window builds the provider key store and hands it down with
    // `engine` (the engine's services, never null: the constructor throws
    // std::invalid_argument then) to the globe. The clock reaches the parts
    // that read the time (the globe's gestures, the workbench, the receiver
    // link); it outlives the window. The server pane and its pages ask the
    // user through `serverDialogs` (empty members: the real dialogs).
    explicit MainWindow(std::shared_ptr<const vesk::map::engine::EngineServices> engine, QWidget *parent = nullptr,
                        const vesk::base::Clock &clock = vesk::base::systemClock(),
                        const vesk::app::server::ui::ServerDialogs &serverDialogs = {});
    ~MainWindow() override;

    // While false nothing of the window writes settings, layout, view or
    // session (picture mode clears it right after construction).
    bool keepSettings = true;
    void setKeepSettings(bool keep) { keepSettings = keep; }

    vesk::app::globe::GlobeView *globe() const { return m_globe; }
    vesk::app::workbench::GisWorkbench *workbench() const { return m_workbench; }
    // The points-of-interest, address-point and map-service overlays and
    // their switches.
    ReferenceOverlaysWiring *referenceOverlays() const { return m_referenceOverlays.get(); }
    // The style tweaks and the layers panel's "Map styling" switches.
    MapStylingWiring *mapStyling() const { return m_mapStyling.get(); }
    // Hands the globe the credit lines of the reference overlays now shown.
    void refreshAttributions();
    // The symbolic icon of a data-driven layers-panel row ("layers" for an
    // id without one of its own).
    static QString layerIcon(const QString &id);

    // ---- settings and layout ----
    // The one gate for writing a setting: writes nothing while keepSettings is off.
    void storeSetting(const QString &key, const QVariant &value);
    void saveLayout();
    void restoreLayout();
    // The terrain archives of the last run and the map archive its basemap
    // names, opened again (a sentence for each that is gone).
    void restoreArchives(const QSettings &settings);
    // Restores the ribbon's collapsed state and the GIS session (not in picture mode).
    void restoreShell();
    bool startsMaximized() const;
    // Layout and session, only while keepSettings is set.
    void saveState();
    bool hasSavedView() const { return m_hasSavedView; }

    // ---- start-up hooks ----
    void setShotMode(bool on);
    bool shotMode() const { return m_shotMode; }
    void offerSignIn();
    void startUpdater();

    // ---- account service (panes/AccountWiring.cpp) ----
    AccountWiring *accountWiring() const { return m_accountWiring; }
    // Shows the account window (made on first use, then the same one).
    void showAccountWindow();
    // The command bar's account button: "Sign In", or the callsign (the
    // e-mail address when there is none).
    void refreshAccountButton();
    // Whether the sign-in prompt is open.
    bool signInOffered() const;
    // The account's session token for the plugin host; empty when signed out.
    QString accountToken() const;
    // Starts the synchronisation of the map items with the account (not in
    // picture mode).
    void startAccountSync();
    // Moves the globe over the user's area from the start-location lookup,
    // unless a view was chosen in the meantime.
    void openNearUser();

    // ---- messages ----
    void setStatus(const QString &message);
    void log(const QString &text);
    QString statusText() const;
    QStringList logLines() const;

    // Tells the user of an event away from their attention: always listed
    // under the bell; a toast over the map while the window is active, else a
    // tray balloon where the system has one.
    void notify(const QString &title, const QString &text, std::function<void()> action);
    vesk::app::kit::NotificationCenter *notifications() const { return m_notifications; }

    // ---- panes ----
    void showSidePage(int page);
    void showSidePane(QWidget *pane);
    void toggleSidePage(int page);
    void showTaskPane(QWidget *pane);
    // Plays an address in the UAS video page; false without one.
    bool playUasVideo(const QString &url);
    void setContentsVisible(bool on);
    void syncPaneActions();
    void resetLayout();

    // ---- text commands (each reports a text it cannot use on the status line) ----
    // The router of the command line and picture mode, the globe's text
    // commands and the opened archives: made with the window.
    WindowCommands &commands() const { return *m_commands; }
    GlobeCommands *globeCommands() const { return m_globeCommands.get(); }
    ArchiveSources *archives() const { return m_archives.get(); }
    bool showPane(const QString &name);
    bool showTab(const QString &name);
    bool setOverlay(const QString &name, bool on);
    bool openLinkText(const QString &text);
    // The archive sources' own (ArchiveSources.h).
    bool openTerrainArchiveFile(const QString &path);
    bool openMapArchiveFile(const QString &path);
    // The night-filter mode the map is drawn with: 0 off, 1 dim, 2 red light.
    int nightFilter() const;

    // ---- terrain tints ----
    // Sun and shade on the globe as the "Sun && &Shade" action says, at
    // sunShadeTime to the nearest whole minute.
    void applySunShade();
    // "overlays/sunShadeTime" when above 0, else now (ms since 1970, UTC).
    qint64 sunShadeTime() const;
    // Terrain colouring as the "Custom &Terrain Coloring" action says, with
    // the stored bands; the legend in feet unless Metric is checked.
    void applyTerrainBands();
    // "overlays/terrainBandsSpec" read from its saved form, else the
    // elevation defaults.
    vesk::map::terrain::TerrainBands terrainBands() const;
    // Stores the sun-shade moment (0: the current time at each application),
    // shows it in the time row and applies the sun shade.
    void setSunShadeMoment(qint64 ms);
    // The layers panel's time row under "Sun & shade" and band row under
    // "Custom terrain coloring"; the modal band editor.
    QWidget *makeSunShadeRow();
    QWidget *makeTerrainBandsRow();
    void editTerrainBands();
    TerrainTintRows *terrainTintRows() const { return m_tintRows; }

    // ---- address points ----
    // The nearest loaded address point, from the address-point overlay when
    // it exists (empty while it does not: no address is then near).
    AddressLookup nearestAddress;
    // A map click within 8 screen pixels of an address point: a menu with
    // the address and "Copy address"; nothing otherwise.
    void showAddressMenu(double lat, double lon, const QPoint &globalPos);

    // ---- 3D tilesets and the About box ----
    // The Add 3D Tiles dialog.
    void onAddTileset();
    TilesetSources *tilesetSources() const { return m_tilesets; }
    // The About box with the components of this build.
    void onAbout();

    // ---- search box and point menu ----
    void onSearchSubmitted(const QString &text);
    void showMapContextMenu(double lat, double lon, const QPoint &globalPos);
    // Shows the point's share link as a QR code; nothing for a point the
    // link format does not accept.
    void sharePointAsQr(double lat, double lon);

    // The command line's operations, each handed on to its owner.
    void openProject(const QString &file);
    void openData(const QString &file);
    void symboliseLastLayer(const QString &spec);
    void showRibbonTab(const QString &name);
    void connectUas(const QString &link);
    void setNightMode(const QString &mode);
    void showLegend(bool on);
    void openTool(const QString &id, bool run);
    void setBasemapById(const QString &id);
    void openTerrainArchive(const QString &file);
    bool addTileset(const QString &uri, const QString &accessToken);
    void openMapArchive(const QString &file);
    void goToText(const QString &text);
    void openLink(const QString &link);
    void installPluginFile(const QString &path);
    void setCameraRangePitch(std::optional<double> range, std::optional<double> pitch);
    void setOverlayByName(const QString &key, bool on);
    void signInToServer(const QString &address, const QString &user, const QString &password,
                        const QString &fingerprint);
    void showPaneByName(const QString &name);
    void viewshedFromText(const QString &text);
    void profileFromText(const QString &points);
    void measureFromText(const QString &text);
    void inspectText(const QString &text);
    void connectTak(const QString &url);
    void setDownloadAddresses(bool on);
    bool startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap,
                           const QString &terrain, const QString &folder);
    void replayNmea(const QString &file);
    void connectReceiver(const QString &port, int baud);

    // ---- receiver (panes/ReceiverWiring.h) ----
    // The link, the Receiver page, its actions and the own-position mark.
    ReceiverWiring *receiver() const { return m_receiver; }
    vesk::gnss::GnssLink *gnssLink() const;

    // ---- offline areas and archives (panes/DownloadWiring.h) ----
    DownloadWiring *download() const { return m_download; }
    void openDownloadPane();
    // The archive sources' own (ArchiveSources.h).
    void rememberArchive(const QString &key, const QString &value);
    void removeArchive(const QString &path);
    void reopenSavedArchives();

    // ---- team pane (TeamPaneBuilder.cpp) ----
    vesk::app::team::TeamPane *teamPane() const { return m_teamPane; }
    // ---- team chat (panes/TeamChat.cpp) ----
    // A line to everyone connected: offered to every team link; when one
    // took it the chat pane shows it as the user's own, else the status
    // line says nobody can be reached.
    bool sendChat(const QString &text);
    // A line from a teammate: the chat pane, the log and a notification
    // whose click shows the chat.
    void teamChatArrived(const QString &from, const QString &text);
    void showChat();
    // The people connected, on the command bar and the chat pane.
    void refreshConnectedCount();
    // The team roster changed.
    void syncTeamPanes();
    vesk::app::kit::ChatPane *chatPane() const { return m_chatPane; }
    int chatPage() const { return m_chatPage; }
    int teamPage() const { return m_teamPage; }
    // The own Team Sync peer id under "sync/peerId": "d" and 8 hex
    // digits, made and stored on first use.
    QString syncPeerId();
    // ---- Team Sync (panes/TeamSyncWiring.cpp) ----
    vesk::app::sync::ui::TeamSyncPane *teamSyncPane() const;
    int teamSyncPage() const;
    // The items the user shares from the workbench's layers, and the
    // acknowledgement fields of an item that came back copied into the
    // user's own assignment (panes/SharedItemsBridge.h).
    static std::vector<nlohmann::json> sharedItemsJson(const vesk::app::workbench::GisWorkbench &workbench);
    bool applyItemJson(const std::string &id, const nlohmann::json &fields);

    // ---- team server (panes/ServerWiring.h) ----
    // The session, the pane, the ribbon's server actions and the live link.
    ServerWiring *server() const { return m_server; }
    void showServerPage(const QString &id);
    void toggleServerSignIn();

    // ---- plugins (PluginHost.cpp) ----
    vesk::plugins::manager::PluginManager *pluginManager() const;
    // The plugins' owner: manager, Plugins pane, side pages, actions.
    PluginHost *pluginHost() const { return m_pluginHost; }
    // Installs a package or plugin folder; a warning box "Install plugin"
    // with the reason when it cannot.
    bool installPlugin(const QString &path);
    // The running plugins' entries of the point menu, after a separator.
    void addPluginMenuItems(QMenu *menu, double lat, double lon);
    // Connects the plugins to the map and the document, then starts them.
    void wirePlugins();

    // The window's own modal questions, which tests answer in their place.
    std::function<int(QDialog *dialog)> runDialog;
    std::function<void(const QString &title, const QString &text)> warningBox;
    // A file to open from `folder`; empty when cancelled.
    std::function<QString(const QString &caption, const QString &folder, const QString &filter)> openFileIn;
    // The consent question before a plugin first starts.
    std::function<bool(const vesk::plugins::PluginManifest &manifest, const QString &richText)> pluginConsent;

    // What picture mode asks of the window (through WindowCommands).
    bool isMapSettled();
    bool isDownloadRunning();
    QPixmap grabWindow();
    QString addressAtText(const QString &text);
    bool printLayoutTo(const QString &path);

    // The shell, for the window's own builders and for tests.
    vesk::app::kit::Ribbon *ribbon() const { return m_ribbon; }
    vesk::app::kit::CommandBar *commandBar() const { return m_commandBar; }
    vesk::app::kit::SidePanel *sidePanel() const { return m_sidePanel; }
    vesk::app::kit::SidePanel *contentsPanel() const { return m_contentsPanel; }
    QTabWidget *taskTabs() const { return m_taskTabs; }
    QPlainTextEdit *logView() const { return m_logView; }
    QSplitter *mainSplitter() const { return m_mainSplitter; }
    QSplitter *mapSplitter() const { return m_mapSplitter; }
    QSplitter *sideSplitter() const { return m_sideSplitter; }
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QMenu *appMenu() const { return m_appMenu; }
    QMenu *settingsMenu() const { return m_settingsMenu; }
    QMenu *basemapMenu() const { return m_basemapMenu; }
    QMenu *nightModeMenu() const { return m_nightModeMenu; }
    QMenu *addDataMenu() const { return m_addDataMenu; }
    QActionGroup *basemapGroup() const { return m_basemapGroup; }
    vesk::app::kit::LayersPanel *layersPanel() const { return m_layersPanel; }
    int basemapsPage() const { return m_basemapsPage; }
    // The globe's analysis panes: Point Info and Viewshed on side-panel
    // pages, the elevation profile among the task tabs (panes/AnalysisPanes.h).
    AnalysisPanes *analysisPanes() const { return m_analysis; }
    // The units choice: checked for metric read-outs, else imperial.
    QAction *metricAction() const { return m_metricAction; }
    QAction *imperialAction() const { return m_imperialAction; }
    // The globe's own tools 1 to 6 (distance, area, bearing, profile,
    // viewshed, point information), in that order.
    const std::array<QAction *, 6> &globeToolActions() const { return m_globeToolActions; }
    // The window's action with this text (mnemonics included), or null.
    QAction *action(const QString &text) const;

    // Asks for a file to open (caption, name filter); empty when cancelled.
    // A file dialog unless a test hands in its own answer.
    std::function<QString(const QString &caption, const QString &filter)> openFileDialog;

    // Basemap menu rows (also used for map archives opened later).
    QString basemapIconName = QStringLiteral("map");
    QAction *addBasemapChoice(const QString &id, const QString &title, QMenu *menu);

    // The window draws its own title bar unless VESKGIS_NATIVE_TITLEBAR is set.
    bool customFrame() const { return m_customFrame; }
    // The team status shown in the tray icon's tooltip.
    void setTrayStatus(const QString &text);
    static constexpr int kResizeBand = 6; // px along the edges that resize the frameless window

public slots:
    void onCursorMoved(double lat, double lon);
    void onCursorLeft();
    void onViewChanged();
    void onContextReady(const QString &description);
    void onBasemapChanged(const QString &id);
    void onTileActivity(int pending);
    // A basemap source that keeps failing: the status line says how, the
    // loading label says "Source failing" until the loading count changes.
    void onSourceProblem(const QString &basemapId, const QString &reason, int failures);
    // The status line's word that the map's online services got no answer,
    // and how to open an offline map instead.
    void showOfflineNotice();
    // A message of the map: on the status line, except a tile host's pause
    // once the network is known to be unreachable (that goes to the log
    // only, and the offline sentence stays).
    void onMapMessage(const QString &text);
    void flagSearch();
    void refreshAttribution();
    void onConnectReceiver();
    void onReplayLog();
    void onGnssPosition();
    void refreshGnss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The globe's text commands and the archive sources (TextCommands.cpp),
    // made right after the globe; the routes the router hands options to.
    void buildCommandOwners();
    CommandRoutes commandRoutes();
    // Takes an archive's basemap choice out of the menu, and the "Offline"
    // heading with the last one.
    void withdrawBasemapChoice(const QString &id);
    // Builders, in the order the constructor runs them.
    void buildActions();
    void buildBasemapMenu();
    void buildSettingsMenu();
    QMenu *buildAppMenu();
    void buildShell();
    // panes/: each makes its pane, keeps it in its member, wires it to the
    // globe and returns it for its page or tab.
    void buildAnalysisOwner();
    QWidget *buildPointInfoPane();
    QWidget *buildViewshedPane();
    vesk::app::globe::panes::ProfilePanel *buildProfilePanel();
    // The globe's viewshed settings under their keys (through storeSetting).
    void storeViewshedSettings();
    vesk::app::kit::Ribbon *buildRibbon();
    QWidget *buildSearchBox();
    void buildStatusBar();
    void applyDisplayState();
    void enableCustomFrame();
    void buildTray();
    void connectGlobe();
    // MapToolActions.cpp: the globe's tool actions and the units; the
    // checked states follow the globe's tool.
    void buildMapToolActions();
    // The owners of the terrain tint rows and of the user's tilesets.
    void buildTintAndTilesetOwners();
    void syncToolActions(int tool);
    // The Add Data menu: the workbench's data and web sources, then the
    // window's archives and 3D Tiles.
    void buildAddDataMenu();
    // The team commands: Team Sync (its owner makes the action), chat and
    // the team pane.
    void buildTeamActions();
    void fillServerRibbon(vesk::app::kit::Ribbon *ribbon);
    vesk::app::server::ui::ServerPane *buildServerPane();
    // The server's owner with what it uses from the window (ServerWiring.cpp).
    void buildServerOwner(const vesk::app::server::ui::ServerDialogs &dialogs);
    // The live line layer "Server Tracks" shows exactly these lines; none removes it.
    void showServerTracks(const std::vector<vesk::gis::document::LiveLine> &lines);
    // The frameless window's resize cursor over its edges (WindowChrome.cpp).
    void updateResizeCursor(const QPoint &globalPos);
    void clearResizeCursor();

    // Pane builders of the receiver, the download page and the plugins,
    // each in its own file under panes/; their owners, the actions, then
    // the pages.
    void buildReceiverOwner();
    void buildDownloadOwner();
    void buildReceiverActions();
    QWidget *buildReceiverPanel();
    void buildDownloadAction();
    QWidget *buildDownloadPane();
    void buildTeamAction();
    QWidget *buildTeamPane();
    // The UAS pane with its hooks, made once (panes/UasWiring.cpp).
    QWidget *buildUasPane();
    void buildChatAction();
    QWidget *buildChatPane();
    // The Team Sync pane with its hooks, made once; and the live line layer
    // of the objects its members share.
    QWidget *buildTeamSyncPane();
    void showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines);
    // One click on the globe (hint "Click where you are"), then the callback
    // with (latitude, longitude).
    void pickPointFor(std::function<void(double, double)> callback);
    void buildPlugins();
    void connectServerSession();

    QAction *makeAction(const QString &text);
    QAction *makeSettingAction(const QString &text, const QString &key, bool fallback,
                               std::function<void(bool)> apply);
    void updateCoordinateReadout(double lat, double lon, bool cursor);
    void updateRangeLabel();
    QString basemapTitle(const QString &id) const;

    // Objects
    vesk::map::overlays::MapKeys *m_mapKeys = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    vesk::app::workbench::GisWorkbench *m_workbench = nullptr;
    vesk::app::shell::Updater *m_updater = nullptr;

    // Flags
    const vesk::base::Clock *m_clock; // outlives the window
    bool m_shotMode = false;
    bool m_hasSavedView = false;
    bool m_cursorOnMap = false;
    bool m_restoredShell = false;
    bool m_customFrame = false;
    Qt::Edges m_resizeCursorEdges; // the edges whose cursor is shown, none for the normal one
    QSystemTrayIcon *m_tray = nullptr;
    QString m_trayStatus;
    QPointer<QObject> m_startLookup; // the first-position lookup while it runs
    QString m_rendererText;
    QString m_basemapName;
    bool m_networkUnreachable = false; // the offline sentence has been shown

    // Actions, menus and groups (made by buildActions and the menu builders)
    QHash<QString, QAction *> m_actions; // by text
    QAction *m_contentsAction = nullptr;
    QAction *m_basemapsAction = nullptr;
    QAction *m_geoprocessingAction = nullptr; // the command row's pane toggle
    QAction *m_messageLogAction = nullptr;
    QAction *m_collapseRibbonAction = nullptr;
    QAction *m_resetLayoutAction = nullptr;
    QAction *m_view3dAction = nullptr;
    QAction *m_graticuleAction = nullptr;
    QAction *m_utmGridAction = nullptr;
    QAction *m_skyAction = nullptr;
    std::array<QAction *, 6> m_globeToolActions{};
    QAction *m_metricAction = nullptr;
    QAction *m_imperialAction = nullptr;
    std::map<QString, QAction *> m_overlayToggles; // every overlay by its command-line name
    QAction *m_colourBlindAction = nullptr;
    QMenu *m_nightModeMenu = nullptr;
    QMenu *m_basemapMenu = nullptr;
    QActionGroup *m_basemapGroup = nullptr;
    QWidgetAction *m_offlineHeading = nullptr;
    QMenu *m_settingsMenu = nullptr;
    QMenu *m_appMenu = nullptr;
    QMenu *m_addDataMenu = nullptr;
    TerrainTintRows *m_tintRows = nullptr;
    TilesetSources *m_tilesets = nullptr;
    std::unique_ptr<GlobeCommands> m_globeCommands;
    std::unique_ptr<ArchiveSources> m_archives;
    std::unique_ptr<WindowCommands> m_commands;

    // Shell
    vesk::app::kit::CommandBar *m_commandBar = nullptr;
    vesk::app::kit::Ribbon *m_ribbon = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    vesk::app::kit::SidePanel *m_contentsPanel = nullptr;
    vesk::app::kit::SidePanel *m_sidePanel = nullptr;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_sideSplitter = nullptr;
    QSplitter *m_mapSplitter = nullptr;
    QTabWidget *m_taskTabs = nullptr;
    vesk::app::kit::LayersPanel *m_layersPanel = nullptr;
    QPlainTextEdit *m_logView = nullptr;
    int m_basemapsPage = -1;
    AnalysisPanes *m_analysis = nullptr; // Point Info, Viewshed and the elevation profile
    vesk::geoprocessing::ui::GeoprocessingPane *m_toolsPane = nullptr; // the Geoprocessing page
    int m_toolsPage = -1;
    QString m_pendingToolRun; // a tool to run once the globe has settled
    std::map<QWidget *, int> m_panePages; // side-panel page of each workbench pane placed there

    // Status bar
    QLabel *m_readoutTagLabel = nullptr;
    QLabel *m_ddLabel = nullptr;
    QLabel *m_dmsLabel = nullptr;
    QLabel *m_ddmLabel = nullptr;
    QLabel *m_utmLabel = nullptr;
    QLabel *m_mgrsLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QTimer *m_statusTimer = nullptr;
    QLabel *m_rangeLabel = nullptr;
    QLabel *m_activityLabel = nullptr;
    QLabel *m_attributionLabel = nullptr;

    // Receiver
    ReceiverWiring *m_receiver = nullptr;

    // Team pane
    vesk::app::team::TeamPane *m_teamPane = nullptr;
    std::unique_ptr<TeamSyncWiring> m_teamSync; // the Team Sync pane, its hooks and page
    std::unique_ptr<UasWiring> m_uas; // the UAS pane, its hooks and page
    std::unique_ptr<ReferenceOverlaysWiring> m_referenceOverlays; // POI, address and map-service overlays, switches
    std::unique_ptr<MapStylingWiring> m_mapStyling; // the style tweaks and their switches
    vesk::app::kit::ChatPane *m_chatPane = nullptr;
    int m_chatPage = -1;
    int m_teamPage = -1;

    // Offline areas
    DownloadWiring *m_download = nullptr;

    // Team server
    AccountWiring *m_accountWiring = nullptr;
    ServerWiring *m_server = nullptr;

    // Plugins
    PluginHost *m_pluginHost = nullptr;

    // Notifications
    vesk::app::kit::NotificationCenter *m_notifications = nullptr;
    vesk::app::kit::NotificationPanel *m_notificationPanel = nullptr;
    vesk::app::kit::ToastStack *m_toasts = nullptr;
};

// Action decoration: tinted icon, ribbon label and a tooltip of the tip and
// the shortcut's native text ("tip  ·  Ctrl+G"); an action without a
// shortcut gets the tip alone. Set the shortcut before decorating.
void decorateAction(QAction *action, const char *iconName, const QString &iconText, const QString &tip);
// The edges a press at `pos` in a frameless window of `size` resizes: those
// within `band` px; none while maximised or outside the window.
Qt::Edges frameEdges(const QPoint &pos, const QSize &size, int band, bool maximized);
// A disabled upper-case heading row (role "menuHeading") appended to the menu.
QWidgetAction *addMenuHeading(QMenu *menu, const QString &text);
// "999 m", "1.0 km", "100 km": metres below 1,000 m, kilometres with one
// decimal below 100 km, whole kilometres from there.
QString distanceText(double metres);

} // namespace vesk::app::mainwindow
