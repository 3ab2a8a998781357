// The plugins in the window: the host hooks through which a plugin reaches
// the window, the map and the user; the plugin manager, the Plugins pane and
// the actions; the event feeds wired once the window runs; installs by path;
// the plugins' entries of the point menu.
#include "app/mainwindow/panes/PluginHost.h"

#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "base/net/ServiceAddresses.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"
#include "gnss/GnssLink.h"
#include "links/TakMesh.h"
#include "app/mainwindow/panes/PaneBuilders.h"
#include "plugins/PluginRuntime.h"
#include "plugins/api/PluginGeoJson.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "plugins/ui/PluginPane.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vesk::app::mainwindow {

double groundResolution(double lat, double zoom)
{
    constexpr double kPi = 3.14159265358979323846;
    return std::max(1e-6, std::cos(lat * kPi / 180.0)) * 40075016.686 / (std::pow(2.0, zoom) * 512.0);
}

namespace {

constexpr double kTan30 = 0.57735026918962576451;

// The view's metres per pixel, or the one the camera's range gives.
double viewScale(const globe::GlobeView *globe)
{
    const double m = globe->metresPerPixel();
    if (m > 0)
        return m;
    return 2.0 * globe->range() * kTan30 / std::max(1, globe->height());
}

} // namespace

vesk::plugins::PluginMapView pluginMapView(const globe::GlobeView *globe)
{
    constexpr double kPi = 3.14159265358979323846;
    vesk::plugins::PluginMapView view;
    view.lat = globe->latitude();
    view.lon = globe->longitude();
    const double m = viewScale(globe);
    view.zoom = std::clamp(std::log2(std::max(1e-6, std::cos(view.lat * kPi / 180.0)) * 40075016.686 / (m * 512.0)),
                           0.0, 24.0);
    view.bearing = std::fmod(std::fmod(globe->heading(), 360.0) + 360.0, 360.0);
    view.pitch = std::clamp(globe->pitch() + 90.0, 0.0, 90.0);
    if (const auto box = globe->groundBox()) {
        view.north = box->north;
        view.south = box->south;
        view.east = box->east;
        view.west = box->west;
    } else {
        view.north = view.south = view.lat;
        view.east = view.west = view.lon;
    }
    return view;
}

// ---- the window's entry points: short calls into the owner ----

void MainWindow::buildPlugins()
{
    if (m_pluginHost)
        return;
    m_pluginHost = new PluginHost(this, [this](const QString &text) { return makeAction(text); });
}

void MainWindow::wirePlugins()
{
    if (m_pluginHost)
        m_pluginHost->wire();
}

vesk::plugins::manager::PluginManager *MainWindow::pluginManager() const { return m_pluginHost ? m_pluginHost->manager() : nullptr; }

void MainWindow::installPluginFile(const QString &path) { installPlugin(path); }

bool MainWindow::installPlugin(const QString &path) { return m_pluginHost && m_pluginHost->install(path); }

void MainWindow::addPluginMenuItems(QMenu *menu, double lat, double lon)
{
    if (m_pluginHost)
        m_pluginHost->addMenuItems(menu, lat, lon);
}

// ---- the owner ----

vesk::plugins::manager::ui::PluginsPaneServices PluginHost::paneServices(MainWindow *window)
{
    vesk::plugins::manager::ui::PluginsPaneServices services;
    services.catalogAddress = [] { return QUrl(vesk::base::net::pluginCatalogAddress()); };
    services.fallbackAddress = QUrl(vesk::base::net::pluginIndexUrl);
    services.submitAddress = QUrl(vesk::base::net::pluginSubmitUrl);
    services.apiBase = [] { return vesk::base::net::apiBase(); };
    // Tests and offline runs keep the catalogue unasked.
    services.backgroundChecks = !qEnvironmentVariableIsSet("VESK_NO_PLUGIN_SYNC");
    // The window's own seams, which its tests answer.
    services.dialogs.warning = [window](QWidget *, const QString &title, const QString &text) {
        window->warningBox(title, text);
    };
    services.dialogs.openFile = [window](QWidget *, const QString &caption, const QString &filter) {
        return window->openFileIn(caption, QString(), filter);
    };
    return services;
}

PluginHost::PluginHost(MainWindow *window, std::function<QAction *(const QString &text)> makeAction)
    : QObject(window), m_window(window)
{
    vesk::plugins::manager::PluginManagerServices services;
    // Consent is asked through the window, so a test can answer it.
    services.prompt = [window](const vesk::plugins::PluginManifest &manifest, const QString &richText) {
        return window->pluginConsent && window->pluginConsent(manifest, richText);
    };
    m_heightJobs = new QThreadPool(this);
    m_manager = new vesk::plugins::manager::PluginManager(hooks(), std::move(services), window);
    m_pane = new vesk::plugins::manager::ui::PluginsPane(m_manager, paneServices(window));
    // The pane signs its reports with the account's session token, read
    // when a report goes (empty while signed out: the report goes unsigned).
    m_pane->accountToken = [window] { return window->accountToken(); };
    makeActions(makeAction);
}

PluginHost::~PluginHost()
{
    // The pane has not been handed to the side panel (a window torn down
    // while being built): it is the owner's.
    if (m_pane && !m_pane->parent())
        delete m_pane;
}

void PluginHost::makeActions(const std::function<QAction *(const QString &text)> &makeAction)
{
    MainWindow *window = m_window;
    QAction *plugins = makeAction(tr("&Plugins…"));
    decorateAction(plugins, "extension", tr("Plugins"), tr("Install, turn on and off, and write plugins"));
    connect(plugins, &QAction::triggered, this, &PluginHost::showPluginsPage);
    QAction *install = makeAction(tr("&Install Plugin…"));
    decorateAction(install, "download", tr("Install"), tr("Install a plugin from a .veskplugin file"));
    connect(install, &QAction::triggered, this, [this] {
        showPluginsPage();
        if (m_pane)
            m_pane->installFromFile();
    });
    QAction *get = makeAction(tr("&Get Plugins…"));
    decorateAction(get, "extension", tr("Get Plugins"),
                   tr("Free plugins from the plugin catalogue on quorvale.app, installed with one click"));
    connect(get, &QAction::triggered, this, [this] {
        showPluginsPage();
        if (m_pane)
            m_pane->getPlugins();
    });
    QAction *newPlugin = makeAction(tr("&New Plugin…"));
    decorateAction(newPlugin, "add", tr("New Plugin"), tr("Make a working plugin to start from, and open its folder"));
    connect(newPlugin, &QAction::triggered, this, [this] {
        showPluginsPage();
        if (m_pane)
            m_pane->newPlugin();
    });
    Q_UNUSED(window);
}

void PluginHost::showPluginsPage() { m_window->showSidePage(m_pluginsPage); }

void PluginHost::setShotMode(bool on)
{
    m_manager->promptsAllowed = !on;
    if (m_pane)
        m_pane->shotMode = on;
}

void PluginHost::stopAll() { m_manager->stopAll(); }

void PluginHost::waitForHeights() { m_heightJobs->waitForDone(); }

vesk::plugins::PluginHostHooks PluginHost::hooks()
{
    MainWindow *window = m_window;
    // The side pages and the height sampling are the owner's: the hooks
    // reach it through a guarded pointer, so a plugin stopping late finds
    // it gone rather than half destroyed.
    QPointer<PluginHost> host(this);
    vesk::plugins::PluginHostHooks hooks;
    hooks.ribbonGroup = [window](const QString &name) -> QWidget * {
        return window->ribbon() ? window->ribbon()->addGroupToTab(QStringLiteral("Plugins"), name) : nullptr;
    };
    hooks.addRibbonAction = [](QWidget *group, QAction *action) {
        if (auto *ribbonGroup = qobject_cast<kit::RibbonGroup *>(group))
            ribbonGroup->addButton(action);
    };
    hooks.removeRibbonWidget = [window](QWidget *widget) {
        if (window->ribbon())
            window->ribbon()->removeWidget(widget);
    };
    hooks.addSidePane = [window, host](const QString &title, const QString &icon) -> QWidget * {
        kit::SidePanel *panel = window->sidePanel();
        if (!host || !panel)
            return nullptr;
        SidePage *page = nullptr;
        for (SidePage &each : host->m_pages)
            if (!each.pane) {
                page = &each;
                break;
            }
        if (page) {
            panel->setPageTitle(page->index, title, icon);
        } else {
            auto *pageHost = new QWidget;
            auto *layout = new QVBoxLayout(pageHost);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            const int index = panel->addPage(title, pageHost, icon);
            host->m_pages.push_back(SidePage{index, pageHost, nullptr});
            page = &host->m_pages.back();
        }
        auto *pane = new QWidget;
        page->host->layout()->addWidget(pane);
        page->pane = pane;
        return pane;
    };
    hooks.setSidePaneTitle = [window, host](QWidget *pane, const QString &title, const QString &icon) {
        if (!host || !pane)
            return;
        for (const SidePage &page : host->m_pages)
            if (page.pane == pane)
                window->sidePanel()->setPageTitle(page.index, title, icon);
    };
    hooks.showSidePane = [window, host](QWidget *pane) {
        if (!host || !pane)
            return;
        for (const SidePage &page : host->m_pages)
            if (page.pane == pane)
                window->showSidePage(page.index);
    };
    // A null pane matches nothing: it is no page's pane (a free page's
    // guarded pointer is null too, and must not be taken for it).
    hooks.hideSidePane = [window, host](QWidget *pane) {
        if (!host || !pane)
            return;
        for (SidePage &page : host->m_pages) {
            if (page.pane != pane)
                continue;
            kit::SidePanel *panel = window->sidePanel();
            if (panel->currentIndex() == page.index && !panel->isHidden())
                window->showSidePage(-1);
            page.pane->deleteLater();
            page.pane = nullptr;
        }
    };
    hooks.pickPoint = [window](const QString &hint, std::function<void(double, double)> done) {
        window->globe()->setInteraction(std::make_shared<workbench::PickPointInteraction>(
            hint, [done](const vesk::gis::Coord &point) {
                if (done)
                    done(point.lat, point.lon);
            }));
    };
    hooks.goTo = [window](double lat, double lon, std::optional<double> zoom) {
        globe::GlobeView *globe = window->globe();
        if (!zoom) {
            globe->goTo(lat, lon);
            return;
        }
        const double m = globe->metresPerPixel();
        const double f = m > 0 ? globe->range() / m : std::max(1, globe->height()) / (2.0 * kTan30);
        globe->flyTo(lat, lon, groundResolution(lat, std::clamp(*zoom, 0.0, 22.0)) * f);
    };
    hooks.mapView = [window]() -> std::optional<vesk::plugins::PluginMapView> { return pluginMapView(window->globe()); };
    hooks.elevationAlong = [window, host](std::vector<std::pair<double, double>> points, double resolution,
                                          std::function<void(std::vector<double>)> done) {
        if (!host)
            return;
        QPointer<MainWindow> guard(window);
        vesk::map::engine::MapFacade *engine = window->globe()->engine();
        // The owner's own pool, which the window's destructor waits for
        // before the globe goes, so no sampling outlives the engine it reads.
        host->m_heightJobs->start([guard, engine, points = std::move(points), resolution,
                                   done = std::move(done)]() mutable {
            std::vector<vesk::map::engine::GeoPoint> geo;
            geo.reserve(points.size());
            for (const auto &[lat, lon] : points)
                geo.push_back(vesk::map::engine::GeoPoint{lat, lon, std::nullopt});
            std::vector<double> heights = engine->sampleHeights(geo, resolution);
            QMetaObject::invokeMethod(
                qApp,
                [guard, heights = std::move(heights), done = std::move(done)]() mutable {
                    if (guard && done)
                        done(std::move(heights));
                },
                Qt::QueuedConnection);
        });
    };
    hooks.addPointItem = [window](double lat, double lon, const QString &name) {
        window->workbench()->addPointItem(lat, lon, name);
    };
    // Live layers: listed in the layer list, with the team pane's contact
    // layer look (markers 16, labels 12, no light labels).
    hooks.setLivePoints = [window](const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points) {
        window->workbench()->setLivePoints(layer, points, true, 16.0, 12, false);
    };
    hooks.setLiveLines = [window](const QString &layer, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                                  double width) { window->workbench()->setLiveLines(layer, lines, colour, width, true); };
    hooks.setLiveShapes = [window](const QString &layer, vesk::gis::document::LiveShapeKind kind, const std::vector<vesk::gis::document::LiveShape> &shapes,
                                   const vesk::gis::document::LiveShapeStyle &style) {
        window->workbench()->setLiveShapes(layer, kind, shapes, style, true);
    };
    hooks.setLiveTiles = [window](const QString &layer, const QString &urlTemplate, int maxZoom, double opacity) {
        window->workbench()->setLiveTiles(layer, urlTemplate, maxZoom, opacity);
    };
    hooks.removeLiveLayer = [window](const QString &layer) { window->workbench()->removeLiveLayer(layer); };
    hooks.openData = [window](const QString &text) { window->openData(text); };
    hooks.listItems = [window] {
        std::vector<nlohmann::json> items;
        if (vesk::gis::document::GisDocument *document = window->workbench()->document())
            for (const vesk::gis::document::MapItemEntry &entry : vesk::gis::document::listMapItems(*document))
                items.push_back(vesk::gis::document::itemJsonWithTime(entry));
        return items;
    };
    hooks.applyItem = [window](const nlohmann::json &item) {
        vesk::gis::document::GisDocument *document = window->workbench()->document();
        return document && vesk::gis::document::applyMapItem(*document, item);
    };
    hooks.deleteItem = [window](const std::string &id) {
        vesk::gis::document::GisDocument *document = window->workbench()->document();
        return document && vesk::gis::document::deleteMapItem(*document, id, 0);
    };
    // Cursor-on-Target goes through the team pane, read when a plugin asks:
    // the pane is built after the plugin host.
    hooks.shareCot = [window](const std::string &xml) {
        return window->teamPane() && window->teamPane()->shareCot(xml);
    };
    hooks.takConnected = [window] {
        const team::TeamPane *team = window->teamPane();
        return team && (team->takServerConnected() || team->nearby()->isOn());
    };
    hooks.injectCot = [window](const std::string &xml, const QString &via, bool relay) {
        return window->teamPane() && window->teamPane()->injectCot(xml, via, relay);
    };
    hooks.identity = [window] { return window->teamPane() ? window->teamPane()->identityJson() : QJsonObject(); };
    hooks.setPluginTakLink = [window](const QString &key, const QString &name, bool connected, const QString &detail) {
        if (window->teamPane())
            window->teamPane()->setPluginLink(key, name, connected);
        if (!connected)
            return;
        window->log(detail.isEmpty() ? tr("TAK: %1 connected").arg(name)
                                     : tr("TAK: %1 connected (%2)").arg(name, detail));
    };
    hooks.location = [window]() -> std::optional<vesk::plugins::PluginPosition> {
        const vesk::gnss::GnssLink *link = window->gnssLink();
        const auto &fix = link->fix();
        if (link->feed().state() != gnss::ExternalFeed::Live || !fix) {
            // Else the team pane's own position, where there is a team pane,
            // or the workbench's location (a system fix of the last 30 min).
            const auto own = window->teamPane() ? window->teamPane()->ownPosition()
                                                : window->workbench()->currentLocation(1800000);
            if (!own)
                return std::nullopt;
            vesk::plugins::PluginPosition device;
            device.lat = own->first;
            device.lon = own->second;
            device.source = "device";
            return device;
        }
        vesk::plugins::PluginPosition position;
        position.lat = fix->latitude;
        position.lon = fix->longitude;
        position.altitude = fix->altitudeMsl;
        position.accuracy = fix->accuracy;
        position.heading = fix->course;
        position.speed = fix->speed;
        position.source = "receiver";
        return position;
    };
    hooks.metricUnits = [window] { return window->globe()->metric(); };
    hooks.setStatus = [window](const QString &text) { window->setStatus(text); };
    hooks.notify = [window](const QString &title, const QString &text) { window->notify(title, text, {}); };
    // The UAS video page plays it (false before the UAS pane is built).
    hooks.playVideo = [window](const QString &url, const QString &) { return window->playUasVideo(url); };
    hooks.log = [window](const QString &line) { window->log(line); };
    hooks.confirm = [window](const QString &title, const QString &text) {
        return QMessageBox::question(window, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    hooks.askText = [window](const QString &title, const QString &label, const QString &text) -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(window, title, label, QLineEdit::Normal, text, &ok);
        return ok ? std::optional<QString>(answer) : std::nullopt;
    };
    hooks.window = [window]() -> QWidget * { return window; };
    vesk::plugins::ui::addPluginUiHooks(hooks);
    return hooks;
}

void PluginHost::wire()
{
    if (m_wired)
        return;
    m_wired = true;
    vesk::plugins::manager::PluginManager *manager = m_manager;
    globe::GlobeView *globe = m_window->globe();
    // What the team pane hears, and the user's own traffic while a plugin
    // is a TAK link, go to the plugins.
    if (team::TeamPane *team = m_window->teamPane()) {
        connect(team, &team::TeamPane::cotReceived, manager, &vesk::plugins::manager::PluginManager::dispatchCot, Qt::UniqueConnection);
        connect(team, &team::TeamPane::ownTraffic, manager, &vesk::plugins::manager::PluginManager::dispatchOutgoingCot, Qt::UniqueConnection);
    }
    connect(globe, &globe::GlobeView::mapClicked, manager, [manager](double lat, double lon, QPoint) {
        if (manager->anyListener(QStringLiteral("click")))
            manager->dispatchMapEvent(QStringLiteral("click"), QJsonObject{{"lat", lat}, {"lon", lon}});
    });
    auto *viewTimer = new QTimer(manager);
    viewTimer->setObjectName(QStringLiteral("PluginViewTimer"));
    viewTimer->setSingleShot(true);
    viewTimer->setInterval(300);
    connect(globe, &globe::GlobeView::viewChanged, viewTimer, qOverload<>(&QTimer::start));
    connect(viewTimer, &QTimer::timeout, manager, [manager] {
        if (!manager->anyListener(QStringLiteral("moveend")) || !manager->hooks.mapView)
            return;
        if (const auto view = manager->hooks.mapView())
            manager->dispatchMapEvent(QStringLiteral("moveend"), vesk::plugins::mapViewJson(*view));
    });
    auto *itemTimer = new QTimer(manager);
    itemTimer->setObjectName(QStringLiteral("PluginItemTimer"));
    itemTimer->setSingleShot(true);
    itemTimer->setInterval(250);
    if (vesk::gis::document::GisDocument *document = m_window->workbench()->document()) {
        connect(document, &vesk::gis::document::GisDocument::layersChanged, itemTimer, qOverload<>(&QTimer::start));
        connect(document, &vesk::gis::document::GisDocument::layerChanged, itemTimer, [itemTimer] { itemTimer->start(); });
    }
    connect(itemTimer, &QTimer::timeout, manager, &vesk::plugins::manager::PluginManager::checkItems);
    manager->loadAll();
}

bool PluginHost::install(const QString &path)
{
    const base::Status installed = m_manager->install(path, QJsonObject(), false);
    if (installed.ok())
        showPluginsPage();
    else
        m_window->warningBox(tr("Install plugin"), QString::fromStdString(installed.error()));
    return installed.ok();
}

void PluginHost::addMenuItems(QMenu *menu, double lat, double lon)
{
    if (m_manager->anyListener(QStringLiteral("longpress")))
        m_manager->dispatchMapEvent(QStringLiteral("longpress"), QJsonObject{{"lat", lat}, {"lon", lon}});
    const std::vector<vesk::plugins::PluginMenuEntry> entries = m_manager->menuEntries();
    if (entries.empty())
        return;
    menu->addSeparator();
    for (const vesk::plugins::PluginMenuEntry &entry : entries) {
        QAction *item = menu->addAction(entry.icon, entry.label);
        QPointer<vesk::plugins::PluginRuntime> owner = entry.owner;
        const int id = entry.id;
        connect(item, &QAction::triggered, this, [owner, id, lat, lon] {
            if (owner && owner->isRunning())
                owner->menuSelected(id, lat, lon);
        });
    }
}

} // namespace vesk::app::mainwindow
