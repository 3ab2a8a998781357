#pragma once

#include "app/mainwindow/AddressMenu.h"
#include "app/mainwindow/owners/EarlyLines.h"
#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/WindowParts.h"
#include "app/shell/CommandLine.h"
#include "app/shell/PictureMode.h"
#include "app/server/ui/ServerDialogs.h"
#include "base/Clock.h"
#include "map/engine/facade/MapFacade.h"
#include "map/terrain/TerrainBands.h"
#include "ui/kit/Kit.h"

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

namespace vesk::app::mainwindow {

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
    // link, the message log); it outlives the window. The server pane and
    // its pages ask the user through `serverDialogs` (empty members: the
    // real dialogs).
    explicit MainWindow(std::shared_ptr<const vesk::map::engine::EngineServices> engine, QWidget *parent = nullptr,
                        const vesk::base::Clock &clock = vesk::base::systemClock(),
                        const vesk::app::server::ui::ServerDialogs &serverDialogs = {});
    ~MainWindow() override;

    // While false nothing of the window writes settings, layout, view or
    // session (picture mode clears it right after construction).
    bool keepSettings = true;
    void setKeepSettings(bool keep) { keepSettings = keep; }
    // The window's own modal questions, which tests answer in their place.
    WindowDialogs dialogs;

    vesk::app::globe::GlobeView *globe() const { return m_globe; }
    vesk::app::workbench::GisWorkbench *workbench() const { return m_workbench; }
    // The layout's widgets and the shared actions and menus (WindowParts.h).
    const WindowShell &shell() const { return m_shell; }
    const WindowMenus &menus() const { return m_menus; }
    // The window's action with this text (mnemonics included), or null.
    QAction *action(const QString &text) const;
    // The symbolic icon of a data-driven layers-panel row ("layers" for an
    // id without one of its own).
    static QString layerIcon(const QString &id);

    // ---- owners, each built from a record of what it uses ----
    // The status bar, its read-outs and the message log.
    StatusBarOwner *statusBarOwner() const { return m_status; }
    // The notifications under the bell (their toasts and tray balloons are
    // the notifications owner's).
    vesk::app::kit::NotificationCenter *notifications() const;
    // The router of the command line and picture mode, the globe's text
    // commands and the opened archives.
    WindowCommands &commands() const { return *m_commands; }
    GlobeCommands *globeCommands() const { return m_globeCommands.get(); }
    ArchiveSources *archives() const { return m_archives.get(); }
    // The points-of-interest, address-point and map-service overlays and
    // their switches; the style tweaks and the "Map styling" switches.
    ReferenceOverlaysWiring *referenceOverlays() const { return m_referenceOverlays.get(); }
    MapStylingWiring *mapStyling() const { return m_mapStyling.get(); }
    // The sun-shade time row, the terrain band row and editor; the user's
    // 3D tilesets.
    TerrainTintRows *terrainTintRows() const { return m_tintRows; }
    TilesetSources *tilesetSources() const { return m_tilesets; }
    // The globe's analysis panes: Point Info and Viewshed on side-panel
    // pages, the elevation profile among the task tabs.
    AnalysisPanes *analysisPanes() const { return m_analysis; }
    // The receiver link, its page, actions and own-position mark; the
    // offline download page; the account service; the team server; Team
    // Sync; the plugins.
    ReceiverWiring *receiver() const { return m_receiver; }
    DownloadWiring *download() const { return m_download; }
    AccountWiring *accountWiring() const { return m_accountWiring; }
    ServerWiring *server() const { return m_server; }
    TeamSyncWiring *teamSync() const { return m_teamSync.get(); }
    PluginHost *pluginHost() const { return m_pluginHost; }

    // ---- settings and layout ----
    // The one gate for writing a setting: writes nothing while keepSettings is off.
    void storeSetting(const QString &key, const QVariant &value);
    void saveLayout();
    // Restores the ribbon's collapsed state and the GIS session (not in picture mode).
    void restoreShell();
    bool startsMaximized() const;
    // Layout and session, only while keepSettings is set.
    void saveState();
    bool hasSavedView() const { return m_hasSavedView; }

    // ---- start-up hooks ----
    void setShotMode(bool on);
    void offerSignIn();
    void startUpdater();
    // Shows the account window (made on first use, then the same one).
    void showAccountWindow();

    // ---- messages ----
    void setStatus(const QString &message);
    void log(const QString &text);
    // Tells the user of an event away from their attention: always listed
    // under the bell; a toast over the map while the window is active, else a
    // tray balloon where the system has one.
    void notify(const QString &title, const QString &text, std::function<void()> action);
    // The team status shown in the tray icon's tooltip.
    void setTrayStatus(const QString &text);

    // ---- panes ----
    void showSidePage(int page);
    void showSidePane(QWidget *pane);
    void showTaskPane(QWidget *pane);
    void setContentsVisible(bool on);
    void resetLayout();
    // The window's own routes of the text commands, each reporting a name it
    // does not know on the status line: a side page or pane by name, an
    // overlay switch by its command-line name, a link's text.
    bool showPane(const QString &name);
    bool setOverlay(const QString &name, bool on);
    bool openLinkText(const QString &text);
    // The archive sources' own (ArchiveSources.h).
    bool openTerrainArchiveFile(const QString &path);
    bool openMapArchiveFile(const QString &path);

    // ---- address points, 3D tilesets, search box and point menu ----
    // The nearest loaded address point, from the address-point overlay when
    // it exists (empty while it does not: no address is then near).
    AddressLookup nearestAddress;
    // A map click within 8 screen pixels of an address point: a menu with
    // the address and "Copy address"; nothing otherwise.
    void showAddressMenu(double lat, double lon, const QPoint &globalPos);
    // The Add 3D Tiles dialog.
    void onAddTileset();
    void onSearchSubmitted(const QString &text);
    void showMapContextMenu(double lat, double lon, const QPoint &globalPos);
    // Shows the point's share link as a QR code; nothing for a point the
    // link format does not accept.
    void sharePointAsQr(double lat, double lon);

    // ---- picture mode (through WindowCommands) ----
    bool isMapSettled();
    bool isDownloadRunning();
    QPixmap grabWindow();
    QString addressAtText(const QString &text);
    bool printLayoutTo(const QString &path);

    // ---- team pane (panes/TeamWiring.h) ----
    vesk::app::team::TeamPane *teamPane() const;
    // ---- team chat (panes/TeamWiring.h) ----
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
    vesk::app::kit::ChatPane *chatPane() const;
    int chatPage() const;
    int teamPage() const;
    // The own Team Sync peer id under "sync/peerId": "d" and 8 hex
    // digits, made and stored on first use.
    QString syncPeerId();
    // The items the user shares from the workbench's layers, and the
    // acknowledgement fields of an item that came back copied into the
    // user's own assignment (panes/SharedItemsBridge.h).
    static std::vector<nlohmann::json> sharedItemsJson(const vesk::app::workbench::GisWorkbench &workbench);
    bool applyItemJson(const std::string &id, const nlohmann::json &fields);

    // The window draws its own title bar unless VESKGIS_NATIVE_TITLEBAR is set.
    bool customFrame() const { return m_customFrame; }
    static constexpr int kResizeBand = 6; // px along the edges that resize the frameless window

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The globe's text commands and the archive sources (TextCommands.cpp),
    // made right after the globe; the routes the router hands options to.
    void buildCommandOwners();
    CommandRoutes commandRoutes();
    // Hands the globe the credit lines of the reference overlays now shown.
    void refreshAttributions();
    // ---- settings and layout ----
    void restoreLayout();
    // The terrain archives of the last run and the map archive its basemap
    // names, opened again (a sentence for each that is gone).
    void restoreArchives(const QSettings &settings);
    // Moves the globe over the user's area from the start-location lookup,
    // unless a view was chosen in the meantime.
    void openNearUser();
    void toggleSidePage(int page);
    void syncPaneActions();
    // ---- the window's text commands ----
    // The night-filter mode ("off", "dim", "red"), a TAK server
    // (TeamPaneBuilder.cpp).
    void setNightMode(const QString &mode);
    void connectTak(const QString &url);
    // The link's text: a coordinate, a place or a share link (LinksAndPointMenu.cpp).
    void openLink(const QString &link);
    // ---- terrain tints ----
    // Sun and shade on the globe as the "Sun && &Shade" action says, at the
    // tint rows' sun-shade time to the nearest whole minute.
    void applySunShade();
    // Terrain colouring as the "Custom &Terrain Coloring" action says, with
    // the stored bands; the legend in feet unless Metric is checked.
    void applyTerrainBands();
    // The About box with the components of this build.
    void onAbout();
    // The basemap menu's row and the layers panel's caption of the globe's
    // basemap.
    void onBasemapChanged(const QString &id);
    // The "3D View" action's check follows the camera's pitch.
    void syncView3d();
    void flagSearch();
    // Basemap menu rows (also used for map archives opened later).
    QAction *addBasemapChoice(const QString &id, const QString &title, QMenu *menu);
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
    QWidget *buildPointInfoPane(QWidget *parent);
    QWidget *buildViewshedPane(QWidget *parent);
    vesk::app::globe::panes::ProfilePanel *buildProfilePanel();
    // The globe's viewshed settings under their keys (through storeSetting).
    void storeViewshedSettings();
    vesk::app::kit::Ribbon *buildRibbon(QWidget *parent);
    QWidget *buildSearchBox();
    void buildStatusBar();
    void applyDisplayState();
    void enableCustomFrame();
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
    vesk::app::server::ui::ServerPane *buildServerPane(QWidget *parent);
    // The server's owner with what it uses from the window (ServerWiring.cpp).
    void buildServerOwner(const vesk::app::server::ui::ServerDialogs &dialogs);
    void showServerPage(const QString &id);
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
    QWidget *buildReceiverPanel(QWidget *parent);
    vesk::gnss::GnssLink *gnssLink() const;
    void buildDownloadAction();
    QWidget *buildDownloadPane(QWidget *parent);
    void openDownloadPane();
    QWidget *buildTeamPane(QWidget *parent);
    // The UAS pane with its hooks, made once (panes/UasWiring.cpp).
    QWidget *buildUasPane(QWidget *parent = nullptr);
    QWidget *buildChatPane(QWidget *parent);
    // The Team Sync pane with its hooks, made once; and the live line layer
    // of the objects its members share.
    QWidget *buildTeamSyncPane(QWidget *parent);
    vesk::app::sync::ui::TeamSyncPane *teamSyncPane() const;
    int teamSyncPage() const;
    void showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines);
    // One click on the globe (hint "Click where you are"), then the callback
    // with (latitude, longitude).
    void pickPointFor(std::function<void(double, double)> callback);
    // The plugins' owner with what it reaches of the window; its connection
    // to the map and the document, then the plugins' start.
    void buildPlugins();
    void wirePlugins();
    // The running plugins' entries of the point menu, after a separator.
    void addPluginMenuItems(QMenu *menu, double lat, double lon);
    void connectServerSession();

    QAction *makeAction(const QString &text);
    QAction *makeSettingAction(const QString &text, const QString &key, bool fallback, std::function<void(bool)> apply);

    // Objects
    vesk::map::overlays::MapKeys *m_mapKeys = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    vesk::app::workbench::GisWorkbench *m_workbench = nullptr;
    vesk::app::shell::Updater *m_updater = nullptr;
    WindowShell m_shell;
    WindowMenus m_menus;

    // Flags
    const vesk::base::Clock *m_clock; // outlives the window
    bool m_shotMode = false;
    bool m_hasSavedView = false;
    bool m_restoredShell = false;
    bool m_customFrame = false;
    Qt::Edges m_resizeCursorEdges;   // the edges whose cursor is shown, none for the normal one
    QPointer<QObject> m_startLookup; // the first-position lookup while it runs

    // What was logged before the status bar's owner existed; it takes
    // these over when it is made.
    EarlyLines m_earlyLines;

    // Owners
    StatusBarOwner *m_status = nullptr;
    ToolRuns *m_toolRuns = nullptr; // the Geoprocessing page's tools opened and run by name
    NotificationsOwner *m_notices = nullptr;
    TerrainTintRows *m_tintRows = nullptr;
    TilesetSources *m_tilesets = nullptr;
    std::unique_ptr<GlobeCommands> m_globeCommands;
    std::unique_ptr<ArchiveSources> m_archives;
    std::unique_ptr<WindowCommands> m_commands;
    AnalysisPanes *m_analysis = nullptr; // Point Info, Viewshed and the elevation profile
    ReceiverWiring *m_receiver = nullptr;

    // Team pane
    std::unique_ptr<TeamWiring> m_team;                           // the team pane, the chat, their hooks and pages
    std::unique_ptr<TeamSyncWiring> m_teamSync;                   // the Team Sync pane, its hooks and page
    std::unique_ptr<UasWiring> m_uas;                             // the UAS pane, its hooks and page
    std::unique_ptr<ReferenceOverlaysWiring> m_referenceOverlays; // POI, address and map-service overlays, switches
    std::unique_ptr<MapStylingWiring> m_mapStyling;               // the style tweaks and their switches
    DownloadWiring *m_download = nullptr;
    AccountWiring *m_accountWiring = nullptr;
    ServerWiring *m_server = nullptr;
    PluginHost *m_pluginHost = nullptr;
};

// Action decoration: the kit's, for every builder of the window.
using vesk::ui::kit::decorateAction;
// The edges a press at `pos` in a frameless window of `size` resizes: those
// within `band` px; none while maximised or outside the window.
Qt::Edges frameEdges(const QPoint &pos, const QSize &size, int band, bool maximized);
// A disabled upper-case heading row (role "menuHeading") appended to the menu.
QWidgetAction *addMenuHeading(QMenu *menu, const QString &text);

} // namespace vesk::app::mainwindow
