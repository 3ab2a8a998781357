// The plugins in the window: the host hooks through which a plugin reaches
// the window, the map and the user; the plugin manager and its actions; the
// event feeds wired once the window runs; installs by path; the plugins'
// entries of the point menu.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/kit/Icons.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/team/TeamPane.h"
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

namespace vesk::app {

double groundResolution(double lat, double zoom)
{
    constexpr double kPi = 3.14159265358979323846;
    return std::max(1e-6, std::cos(lat * kPi / 180.0)) * 40075016.686 / (std::pow(2.0, zoom) * 512.0);
}

namespace {

constexpr double kTan30 = 0.57735026918962576451;

// The view's metres per pixel, or the one the camera's range gives.
double viewScale(const GlobeView *globe)
{
    const double m = globe->metresPerPixel();
    if (m > 0)
        return m;
    return 2.0 * globe->range() * kTan30 / std::max(1, globe->height());
}

} // namespace

PluginMapView pluginMapView(const GlobeView *globe)
{
    constexpr double kPi = 3.14159265358979323846;
    PluginMapView view;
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

void MainWindow::buildPlugins()
{
    if (m_pluginManager)
        return;
    MainWindow *window = this;
    PluginHostHooks hooks;
    hooks.ribbonGroup = [window](const QString &name) -> QWidget * {
        return window->ribbon() ? window->ribbon()->addGroupToTab(QStringLiteral("Plugins"), name) : nullptr;
    };
    hooks.addRibbonAction = [](QWidget *group, QAction *action) {
        if (auto *ribbonGroup = qobject_cast<RibbonGroup *>(group))
            ribbonGroup->addButton(action);
    };
    hooks.removeRibbonWidget = [window](QWidget *widget) {
        if (window->ribbon())
            window->ribbon()->removeWidget(widget);
    };
    hooks.addSidePane = [window](const QString &title, const QString &icon) -> QWidget * {
        PluginSidePage *page = nullptr;
        for (PluginSidePage &each : window->m_pluginPages)
            if (!each.pane) {
                page = &each;
                break;
            }
        if (page) {
            window->m_sidePanel->setPageTitle(page->index, title, icon);
        } else {
            auto *host = new QWidget;
            auto *layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            const int index = window->m_sidePanel->addPage(title, host, icon);
            window->m_pluginPages.push_back(PluginSidePage{index, host, nullptr});
            page = &window->m_pluginPages.back();
        }
        auto *pane = new QWidget;
        page->host->layout()->addWidget(pane);
        page->pane = pane;
        return pane;
    };
    hooks.setSidePaneTitle = [window](QWidget *pane, const QString &title, const QString &icon) {
        for (const PluginSidePage &page : window->m_pluginPages)
            if (page.pane && page.pane == pane)
                window->m_sidePanel->setPageTitle(page.index, title, icon);
    };
    hooks.showSidePane = [window](QWidget *pane) {
        for (const PluginSidePage &page : window->m_pluginPages)
            if (page.pane && page.pane == pane)
                window->showSidePage(page.index);
    };
    hooks.hideSidePane = [window](QWidget *pane) {
        for (PluginSidePage &page : window->m_pluginPages) {
            if (page.pane != pane)
                continue;
            if (window->m_sidePanel->currentIndex() == page.index && !window->m_sidePanel->isHidden())
                window->showSidePage(-1);
            if (page.pane)
                page.pane->deleteLater();
            page.pane = nullptr;
        }
    };
    hooks.pickPoint = [window](const QString &hint, std::function<void(double, double)> done) {
        window->globe()->setInteraction(std::make_shared<PickPointInteraction>(
            hint, [done](const vesk::gis::Coord &point) {
                if (done)
                    done(point.lat, point.lon);
            }));
    };
    hooks.goTo = [window](double lat, double lon, std::optional<double> zoom) {
        GlobeView *globe = window->globe();
        if (!zoom) {
            globe->goTo(lat, lon);
            return;
        }
        const double m = globe->metresPerPixel();
        const double f = m > 0 ? globe->range() / m : std::max(1, globe->height()) / (2.0 * kTan30);
        globe->flyTo(lat, lon, groundResolution(lat, std::clamp(*zoom, 0.0, 22.0)) * f);
    };
    hooks.mapView = [window]() -> std::optional<PluginMapView> { return pluginMapView(window->globe()); };
    hooks.elevationAlong = [window](std::vector<std::pair<double, double>> points, double resolution,
                                    std::function<void(std::vector<double>)> done) {
        QPointer<MainWindow> guard(window);
        vesk::map::MapFacade *engine = window->globe()->engine();
        // The window's own pool, which its destructor waits for, so that no
        // sampling outlives the engine it reads.
        window->m_heightJobs->start([guard, engine, points = std::move(points), resolution,
                                              done = std::move(done)]() mutable {
            std::vector<vesk::map::GeoPoint> geo;
            geo.reserve(points.size());
            for (const auto &[lat, lon] : points)
                geo.push_back(vesk::map::GeoPoint{lat, lon, std::nullopt});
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
    // The stored map items of the document. The live layers are not part
    // of the workbench yet: those members stay empty, which plugins meet as
    // a host without that facility.
    hooks.listItems = [window] {
        std::vector<nlohmann::json> items;
        for (const MapItemEntry &entry : listMapItems(*window->workbench()->document()))
            items.push_back(itemJsonWithTime(entry));
        return items;
    };
    hooks.applyItem = [window](const nlohmann::json &item) {
        return applyMapItem(*window->workbench()->document(), item);
    };
    hooks.deleteItem = [window](const std::string &id) {
        return deleteMapItem(*window->workbench()->document(), id, 0);
    };
    hooks.openData = [window](const QString &text) { window->openData(text); };
    // Cursor-on-Target goes through the team pane, read when a plugin asks:
    // the pane is built after the plugin host.
    hooks.shareCot = [window](const std::string &xml) {
        return window->m_teamPane && window->m_teamPane->shareCot(xml);
    };
    hooks.takConnected = [window] {
        const TeamPane *team = window->m_teamPane;
        return team && (team->takServerConnected() || team->nearby()->isOn());
    };
    hooks.injectCot = [window](const std::string &xml, const QString &via, bool relay) {
        return window->m_teamPane && window->m_teamPane->injectCot(xml, via, relay);
    };
    hooks.identity = [window] { return window->m_teamPane ? window->m_teamPane->identityJson() : QJsonObject(); };
    hooks.setPluginTakLink = [window](const QString &key, const QString &name, bool connected, const QString &detail) {
        if (window->m_teamPane)
            window->m_teamPane->setPluginLink(key, name, connected);
        if (!connected)
            return;
        window->log(detail.isEmpty() ? tr("TAK: %1 connected").arg(name)
                                     : tr("TAK: %1 connected (%2)").arg(name, detail));
    };
    hooks.location = [window]() -> std::optional<PluginPosition> {
        const GnssLink *link = window->gnssLink();
        const auto &fix = link->fix();
        if (link->feed().state() != gnss::ExternalFeed::Live || !fix) {
            // Else the team pane's own position, where it knows one.
            const auto own = window->m_teamPane ? window->m_teamPane->ownPosition() : std::nullopt;
            if (!own)
                return std::nullopt;
            PluginPosition device;
            device.lat = own->first;
            device.lon = own->second;
            device.source = "device";
            return device;
        }
        PluginPosition position;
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
    hooks.playVideo = [](const QString &, const QString &) { return false; };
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
    addPluginUiHooks(hooks);

    PluginManagerServices services;
    // Consent is asked through the window, so a test can answer it.
    services.prompt = [window](const PluginManifest &manifest, const QString &richText) {
        return window->pluginConsent && window->pluginConsent(manifest, richText);
    };
    m_heightJobs = new QThreadPool(this);
    m_pluginManager = new PluginManager(std::move(hooks), std::move(services), this);

    // The Plugins pane and the new-plugin scaffold are not part of this
    // build: the actions that need them say so.
    const auto paneNotBuilt = [this] { notBuilt(tr("The plugins pane")); };
    QAction *plugins = makeAction(tr("&Plugins…"));
    decorateAction(plugins, "extension", tr("Plugins"), tr("Install, turn on and off, and write plugins"));
    connect(plugins, &QAction::triggered, this, paneNotBuilt);
    QAction *install = makeAction(tr("&Install Plugin…"));
    decorateAction(install, "download", tr("Install"), tr("Install a plugin from a .veskplugin file"));
    connect(install, &QAction::triggered, this, [this] {
        const QString path = openFileIn(tr("Install Plugin"), QString(), tr("VESK plugins (*.veskplugin)"));
        if (!path.isEmpty())
            installPlugin(path);
    });
    QAction *get = makeAction(tr("&Get Plugins…"));
    decorateAction(get, "extension", tr("Get Plugins"),
                   tr("Free plugins from the plugin catalogue's web site, installed with one click"));
    connect(get, &QAction::triggered, this, paneNotBuilt);
    QAction *newPlugin = makeAction(tr("&New Plugin…"));
    decorateAction(newPlugin, "add", tr("New Plugin"), tr("Make a working plugin to start from, and open its folder"));
    connect(newPlugin, &QAction::triggered, this, [this] { notBuilt(tr("New Plugin")); });
}

void MainWindow::wirePlugins()
{
    if (!m_pluginManager || m_pluginsWired)
        return;
    m_pluginsWired = true;
    PluginManager *manager = m_pluginManager;
    connect(m_globe, &GlobeView::mapClicked, manager, [manager](double lat, double lon, QPoint) {
        if (manager->anyListener(QStringLiteral("click")))
            manager->dispatchMapEvent(QStringLiteral("click"), QJsonObject{{"lat", lat}, {"lon", lon}});
    });
    auto *viewTimer = new QTimer(manager);
    viewTimer->setSingleShot(true);
    viewTimer->setInterval(300);
    connect(m_globe, &GlobeView::viewChanged, viewTimer, qOverload<>(&QTimer::start));
    connect(viewTimer, &QTimer::timeout, manager, [manager] {
        if (!manager->anyListener(QStringLiteral("moveend")) || !manager->hooks.mapView)
            return;
        if (const auto view = manager->hooks.mapView())
            manager->dispatchMapEvent(QStringLiteral("moveend"), mapViewJson(*view));
    });
    auto *itemTimer = new QTimer(manager);
    itemTimer->setSingleShot(true);
    itemTimer->setInterval(250);
    if (GisDocument *document = m_workbench->document()) {
        connect(document, &GisDocument::layersChanged, itemTimer, qOverload<>(&QTimer::start));
        connect(document, &GisDocument::layerChanged, itemTimer, [itemTimer] { itemTimer->start(); });
    }
    connect(itemTimer, &QTimer::timeout, manager, &PluginManager::checkItems);
    // What the team pane hears, and the user's own traffic while a plugin
    // is a TAK link, go to the plugins.
    if (m_teamPane) {
        connect(m_teamPane, &TeamPane::cotReceived, manager, &PluginManager::dispatchCot);
        connect(m_teamPane, &TeamPane::ownTraffic, manager, &PluginManager::dispatchOutgoingCot);
    }
    manager->loadAll();
}

void MainWindow::installPluginFile(const QString &path) { installPlugin(path); }

bool MainWindow::installPlugin(const QString &path)
{
    if (!m_pluginManager)
        return false;
    QString error;
    const bool installed = m_pluginManager->install(path, &error, QJsonObject(), false);
    if (!installed)
        warningBox(tr("Install plugin"), error);
    return installed;
}

void MainWindow::addPluginMenuItems(QMenu *menu, double lat, double lon)
{
    if (!m_pluginManager)
        return;
    if (m_pluginManager->anyListener(QStringLiteral("longpress")))
        m_pluginManager->dispatchMapEvent(QStringLiteral("longpress"), QJsonObject{{"lat", lat}, {"lon", lon}});
    const std::vector<PluginMenuEntry> entries = m_pluginManager->menuEntries();
    if (entries.empty())
        return;
    menu->addSeparator();
    for (const PluginMenuEntry &entry : entries) {
        QAction *item = menu->addAction(entry.icon, entry.label);
        QPointer<PluginRuntime> owner = entry.owner;
        const int id = entry.id;
        connect(item, &QAction::triggered, this, [owner, id, lat, lon] {
            if (owner && owner->isRunning())
                owner->menuSelected(id, lat, lon);
        });
    }
}

} // namespace vesk::app
