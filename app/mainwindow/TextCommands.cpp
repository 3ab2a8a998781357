// The text hooks through which the command line, the search box and links
// drive the window, and the hooks of picture mode. A text that cannot be used
// is told on the status line with a fixed message and changes nothing.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/panes/UasWiring.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/mainwindow/TilesetSources.h"
#include "app/mainwindow/panes/ServerWiring.h"
#include "app/mainwindow/panes/DownloadWiring.h"
#include "app/mainwindow/panes/ReceiverWiring.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/owners/ToolRuns.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "ui/kit/Kit.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/shell/Updater.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "base/Version.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchPaneControl.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/PrintLayout.h"
#include "map/document/GisMap.h"
#include "geo/CoordinateParser.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "app/kit/LayersPanel.h"
#include "geo/Measurement.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <memory>

namespace vesk::app::mainwindow {

// Builds the two owners that commandRoutes() hands out as plain pointers, so this has to run
// first. Neither owner gets the window itself, just callbacks. The callbacks capture `this` and
// read m_globe, m_tilesets and the rest when called, not now, so those members may be made later
// but must exist by the first call that uses them.
void MainWindow::buildCommandOwners()
{
    GlobeCommandHooks globeHooks;
    globeHooks.goTo = [this](double lat, double lon) { m_globe->goTo(lat, lon); };
    globeHooks.setRangeAndPitch = [this](std::optional<double> range, std::optional<double> pitch) {
        m_globe->setRangeAndPitch(range, pitch);
    };
    globeHooks.setBasemap = [this](const QString &id) { return m_globe->setBasemap(id); };
    globeHooks.inspectPoint = [this](double lat, double lon) { m_globe->inspectPoint(lat, lon); };
    globeHooks.viewshedFrom = [this](double lat, double lon) { m_globe->viewshedFrom(lat, lon); };
    globeHooks.measurePath = [this](geo::MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path) {
        m_globe->measurePath(mode, path);
    };
    globeHooks.profileAlong = [this](const std::vector<vesk::map::engine::GeoPoint> &path) { m_globe->profileAlong(path); };
    globeHooks.setStatus = [this](const QString &text) { setStatus(text); };
    globeHooks.log = [this](const QString &text) { log(text); };
    m_globeCommands = std::make_unique<GlobeCommands>(std::move(globeHooks));

    ArchiveSourceHooks archiveHooks;
    archiveHooks.openMap = [this](const QString &path, bool use) { return m_globe->openMapArchive(path, use); };
    archiveHooks.openTerrain = [this](const QString &path) { return m_globe->openTerrainArchive(path); };
    archiveHooks.removeFromGlobe = [this](const QString &path) { m_globe->removeSource(path); };
    // The layers panel is looked up at call time and may be absent. The row is then skipped, while
    // the globe side of the same archive goes through its own hook and is not affected.
    archiveHooks.showRow = [this](const QString &path, const QString &basemapId, const QString &name, const QString &details) {
        if (m_shell.layersPanel)
            m_shell.layersPanel->addArchive(path, basemapId, name, details);
    };
    archiveHooks.removeRow = [this](const QString &path) {
        if (m_shell.layersPanel)
            m_shell.layersPanel->removeArchive(path);
    };
    // Keeps one basemap choice per id. The actions already in the group carry their id as data;
    // when one of them equals `id`, nothing is added, so offering the same archive twice does not
    // list it twice.
    archiveHooks.offerBasemap = [this](const QString &id, const QString &name) {
        bool listed = false;
        for (QAction *choice : m_menus.basemapGroup->actions())
            listed = listed || choice->data().toString() == id;
        if (!listed)
            addBasemapChoice(id, name, nullptr);
    };
    archiveHooks.withdrawBasemap = [this](const QString &id) { withdrawBasemapChoice(id); };
    archiveHooks.restoreTilesets = [this] { m_tilesets->restore(); };
    archiveHooks.forgetTilesetToken = [this](const QString &source) { m_tilesets->forgetToken(source); };
    archiveHooks.setStatus = [this](const QString &text) { setStatus(text); };
    archiveHooks.log = [this](const QString &text) { log(text); };
    archiveHooks.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    m_archives = std::make_unique<ArchiveSources>(std::move(archiveHooks));
}

// Returns a table by value, but its entries point back into this window: globe and archives stay
// owned by the unique_ptr members, and the lambdas capture `this`. A copy must therefore not be
// used after the window is gone. Entries whose owner may be absent test for it inside the lambda,
// at call time.
CommandRoutes MainWindow::commandRoutes()
{
    CommandRoutes routes;
    routes.globe = m_globeCommands.get();
    routes.archives = m_archives.get();
    routes.openProject = [this](const QString &file) { m_workbench->openProject(file); };
    routes.addDataFile = [this](const QString &file) { m_workbench->addDataFile(file); };
    // Runs `call` before returning when no read is going on, otherwise later from the idle signal.
    // Callers must not count on either timing. The window is the connection's context, so a
    // waiting call is dropped if the window is destroyed first.
    routes.afterDataReads = [this](std::function<void()> call) {
        workbench::WorkbenchResults *results = m_workbench->parts().results;
        if (!results->readingData()) {
            call();
            return;
        }
        // Once, when the reads next go idle; calls asked for together keep
        // their order (connections are called in the order they were made).
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(&results->dataReads(), &workbench::DataReads::idle, this, [once, call = std::move(call)] {
            // Disconnecting comes before the call because `call` may itself start new reads, and
            // the next idle signal would then run it a second time. The handle sits in a
            // shared_ptr because the lambda is built before connect() returns; a handle captured
            // by value would still be the empty one.
            QObject::disconnect(*once);
            call();
        });
    };
    routes.addImagerySource = [this](const QString &address) { m_workbench->addImagerySource(address); };
    routes.styleActiveLayer = [this](const QString &spec) { m_workbench->styleActiveLayer(spec); };
    // The action's own handler stores the state and rebuilds the legend.
    routes.showLegend = [this](bool on) {
        // setChecked signals a change only when the state differs, so asking for the state the
        // legend already has does not run the handler again.
        if (QAction *legend = m_workbench->parts().styling->mapLegendAction())
            legend->setChecked(on);
    };
    routes.addTileset = [this](const QString &uri, const QString &token) { return m_tilesets->add(uri, token); };
    routes.installPlugin = [this](const QString &path) {
        if (m_pluginHost)
            m_pluginHost->install(path);
    };
    routes.connectUas = [this](const QString &link) {
        if (m_uas)
            m_uas->connectLink(link);
    };
    routes.signInToServer = [this](const QString &address, const QString &user, const QString &password,
                                   const QString &fingerprint) { m_server->signIn(address, user, password, fingerprint); };
    routes.connectTak = [this](const QString &url) { connectTak(url); };
    routes.setDownloadAddresses = [this](bool on) { m_download->setAddresses(on); };
    routes.startDownloadArea = [this](const QString &box, const QString &zooms, const QString &basemap, const QString &terrain,
                                      const QString &folder) {
        return m_download->startDownloadArea(box, zooms, basemap, terrain, folder);
    };
    routes.isDownloadRunning = [this] { return m_download->isRunning(); };
    routes.downloadFailed = [this] { return m_download->failed(); };
    routes.replayNmea = [this](const QString &file) { m_receiver->replayNmeaLog(file); };
    routes.connectReceiver = [this](const QString &port, int baud) { m_receiver->connectReceiver(port, baud); };
    routes.showTab = [this](const QString &name) { return m_shell.ribbon->showTab(name); };
    routes.showPane = [this](const QString &name) { return showPane(name); };
    routes.setOverlay = [this](const QString &name, bool on) { return setOverlay(name, on); };
    routes.setNightMode = [this](const QString &mode) { setNightMode(mode); };
    routes.openTool = [this](const QString &id, bool run) { m_toolRuns->openTool(id, run); };
    routes.openLink = [this](const QString &link) { return openLinkText(link); };
    routes.statusText = [this] { return m_status->statusText(); };
    routes.isMapSettled = [this] { return isMapSettled(); };
    routes.grabWindow = [this] { return grabWindow(); };
    routes.addressAtText = [this](const QString &text) { return addressAtText(text); };
    routes.printLayoutTo = [this](const QString &path) { return printLayoutTo(path); };
    routes.context = this;
    return routes;
}

// Both forwards need m_archives, which buildCommandOwners() makes.
bool MainWindow::openTerrainArchiveFile(const QString &path) { return m_archives->openTerrainArchiveFile(path); }
bool MainWindow::openMapArchiveFile(const QString &path) { return m_archives->openMapArchiveFile(path); }

// Switches an overlay by ticking its menu action, so a command and a click take the same path. The
// name is looked up exactly as given, without the trimming and lower-casing that showPane() does.
// An entry without an action counts as an unknown name. The answer is true also when the overlay
// already had the wanted state.
bool MainWindow::setOverlay(const QString &name, bool on)
{
    const auto found = m_menus.overlayToggles.find(name);
    if (found == m_menus.overlayToggles.end() || !found->second) {
        setStatus(tr("No overlay called \"%1\".").arg(name));
        return false;
    }
    found->second->setChecked(on);
    return true;
}

// Tries the name against one group of panes after another and returns true at the first that takes
// it. A group that cannot serve the name lets it fall through, so the message at the end covers
// both unknown names and panes that are not there. Matching uses the trimmed, lower-case form: "
// Viewshed " finds "viewshed".
bool MainWindow::showPane(const QString &given)
{
    const QString name = given.trimmed().toLower();
    if (name == QLatin1String("contents") || name == QLatin1String("layers")) {
        setContentsVisible(true);
        return true;
    }
    // Side pages by name. One that may not be built (-1 then) goes on down
    // the list as an unknown name; the others are shown as they stand.
    struct NamedPage {
        const char *name;
        bool onlyBuilt;
        // A plain function pointer, which lambdas without captures convert to; this is what lets
        // the table be constexpr. A new entry therefore has to reach everything through `window`.
        // The page number is asked for at each call, since pages can be built after the table.
        int (*page)(const MainWindow &window);
    };
    static constexpr NamedPage kPages[] = {
        {"viewshed", true, [](const MainWindow &w) { return w.m_analysis->viewshedPage(); }},
        {"pointinfo", true, [](const MainWindow &w) { return w.m_analysis->pointInfoPage(); }},
        {"receiver", false, [](const MainWindow &w) { return w.m_receiver->page(); }},
        {"basemaps", false, [](const MainWindow &w) { return w.m_shell.basemapsPage; }},
        {"team", false, [](const MainWindow &w) { return w.teamPage(); }},
        {"teamsync", true, [](const MainWindow &w) { return w.teamSyncPage(); }},
        {"uas", true, [](const MainWindow &w) { return w.m_uas ? w.m_uas->page() : -1; }},
        {"tools", false, [](const MainWindow &w) { return w.m_shell.toolsPage; }},
    };
    for (const NamedPage &entry : kPages) {
        if (name != QLatin1String(entry.name))
            continue;
        const int page = entry.page(*this);
        // Leaves the loop, not the method. With "uas" and no m_uas the entry gives -1, the later
        // checks do not match either, and the user gets the "No pane called" message and false.
        if (entry.onlyBuilt && page < 0)
            break;
        showSidePage(page);
        return true;
    }
    if (name == QLatin1String("download")) {
        openDownloadPane();
        return true;
    }
    // The GIS workbench's panes: symbology (on the active layer), identify
    // (with its tool), coordinates and the attribute table.
    for (const char *pane : {"symbology", "identify", "coordinates", "table"})
        if (name == QLatin1String(pane) && m_workbench->parts().paneControl->showPaneByName(name))
            return true;
    // Clears both sides: the contents panel is hidden and -1 stands for no side page.
    if (name == QLatin1String("none")) {
        setContentsVisible(false);
        showSidePage(-1);
        return true;
    }
    // The server names count only once the server page exists. The prefix "server:" is 7
    // characters long, so "server:users" passes "users" on, and a bare "server" means the
    // overview. The part after the colon is already lower-case here.
    if (m_server->page() >= 0 && (name == QLatin1String("server") || name.startsWith(QLatin1String("server:")))) {
        showServerPage(name == QLatin1String("server") ? QStringLiteral("overview") : name.mid(7));
        return true;
    }
    // "plugins:get" does everything "plugins" does and then starts the pane's getPlugins(). The
    // pane is fetched after the page is shown and tested, as the host may have none.
    if (m_pluginHost && (name == QLatin1String("plugins") || name == QLatin1String("plugins:get"))) {
        m_pluginHost->showPluginsPage();
        if (name == QLatin1String("plugins:get") && m_pluginHost->pane())
            m_pluginHost->pane()->getPlugins();
        return true;
    }
    if (name == QLatin1String("account")) {
        showAccountWindow();
        return true;
    }
    // Quotes the name as the user typed it, not the trimmed, lower-case form used for matching.
    setStatus(tr("No pane called \"%1\": contents, pointinfo, viewshed, receiver or none.").arg(given));
    return false;
}

// The position of a word in `modes` is also the position of its action in the night mode menu, so
// both must keep the same order: "Red" becomes "red", index 2, the third action. Unknown words
// give -1 and change nothing. Triggering the action leaves the actual switch to the menu's own
// handler.
void MainWindow::setNightMode(const QString &mode)
{
    static const QStringList modes = {QStringLiteral("off"), QStringLiteral("dim"), QStringLiteral("red")};
    const int index = int(modes.indexOf(mode.toLower()));
    if (index < 0 || !m_menus.nightModeMenu)
        return;
    m_menus.nightModeMenu->actions().at(index)->trigger();
}

// ---- picture mode ----

void MainWindow::setShotMode(bool on)
{
    m_shotMode = on;
    if (m_pluginHost)
        m_pluginHost->setShotMode(on);
    // Switching off just passes the flag on; the steps below belong to switching on and are not
    // undone.
    if (!on)
        return;
    delete m_startLookup; // the picture shows the start view or the asked one
    // The picture has the asked size even below the panes' own minimum.
    setMinimumSize(1, 1);
}

// True when nothing that could still change the picture is running: tool runs, the globe,
// reference overlays, waiting labels and data reads. An owner that does not exist counts as
// finished, except the globe, which must exist. The answer holds for this moment alone, so a
// caller that waits has to ask again.
bool MainWindow::isMapSettled()
{
    // A file still being read has layers to come.
    return !(m_toolRuns && m_toolRuns->busy()) && m_globe->isSettled() && (!m_referenceOverlays || m_referenceOverlays->idle()) &&
           !(m_workbench && m_workbench->gisMap() && m_workbench->gisMap()->labelsWaiting()) &&
           !(m_workbench && m_workbench->readingData());
}

// Composes the picture in three layers: the widgets as Qt grabs them, the globe's framebuffer over
// its area, then the globe's child widgets again, because the frame has just painted over them.
// Changing the order would hide the controls that float on the map.
QPixmap MainWindow::grabWindow()
{
    // A size of -1 by -1 is Qt's way of asking for the whole widget.
    QPixmap picture = grab(QRect(QPoint(0, 0), QSize(-1, -1)));
    if (picture.isNull() || !m_globe)
        return picture;
    QPainter painter(&picture);
    const QPoint origin = m_globe->mapTo(this, QPoint(0, 0));
    const QImage frame = m_globe->grabFramebuffer();
    // The frame is fitted into the globe's rectangle in window coordinates rather than drawn pixel
    // for pixel. On a screen with ratio 2, an 800 by 600 globe has a 1600 by 1200 frame, which
    // still lands on the right area.
    if (!frame.isNull())
        painter.drawImage(QRect(origin, m_globe->size()), frame);
    for (QObject *child : m_globe->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        // Hidden children must stay out of the picture, and children that are windows of their own
        // have screen positions, which adding `origin` would misplace. DrawChildren without the
        // background flag keeps the map visible around a child's contents.
        if (widget && widget->isVisible() && !widget->isWindow())
            widget->render(&painter, origin + widget->pos(), QRegion(), QWidget::DrawChildren);
    }
    // Ends painting before the pixmap is handed out; otherwise the painter would stay active on it
    // until the scope closes.
    painter.end();
    return picture;
}

// An empty string covers three cases alike: no address lookup is set, the text is not a
// coordinate, or no address was found.
QString MainWindow::addressAtText(const QString &text)
{
    if (!nearestAddress)
        return QString();
    const auto coordinate = vesk::geo::parseCoordinate(text.trimmed().toStdString());
    if (!coordinate)
        return QString();
    const auto found = nearestAddress(coordinate->lat, coordinate->lon, 40.0);
    return found ? found->fullText : QString();
}

void MainWindow::showAddressMenu(double lat, double lon, const QPoint &globalPos)
{
    if (!nearestAddress)
        return;
    // A point without an address opens no menu at all rather than an empty one.
    const auto found = nearestAddress(lat, lon, 8.0);
    if (!found)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("AddressMenu"));
    fillAddressMenu(menu, *found);
    vesk::ui::kit::runMenu(menu, globalPos);
}

// The path is the caller's one choice; the other page settings are fixed here. False without a
// workbench, otherwise the result of the painting.
bool MainWindow::printLayoutTo(const QString &path)
{
    if (!m_workbench)
        return false;
    return workbench::paintPrintPage(path, m_globe, m_workbench->document(), m_workbench->gisMap(), QStringLiteral("Map"),
                                     QString(), QStringLiteral("Letter"), true, true);
}

void MainWindow::startUpdater()
{
    // A second call keeps the running updater, so there is one updater and one quit connection per
    // window.
    if (m_updater)
        return;
    m_updater = new shell::Updater(
        QString::fromLatin1(base::kProgramVersion), [this](const QString &message) { log(message); }, this);
    // A pending update is installed as the application quits. The updater is the window's child,
    // so the connection lasts no longer than the window does.
    connect(qApp, &QCoreApplication::aboutToQuit, m_updater, &shell::Updater::installPending);
    m_updater->start(8000);
}

} // namespace vesk::app::mainwindow
