// The plugins in the window: the host hooks through which a plugin reaches
// the window, the map and the user; the plugin manager, the Plugins pane and
// the actions; the event feeds wired once the window runs; installs by path;
// the plugins' entries of the point menu.
#include "app/mainwindow/panes/PluginHost.h"

#include "app/globe/GlobeView.h"
#include "app/globe/HeightSampler.h"
#include "ui/kit/BoxLayouts.h"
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
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vesk::app::mainwindow {

// The Earth's equatorial circumference, shrunk by the cosine of the latitude, is divided by the
// pyramid's width in pixels, which doubles with each zoom level. At latitude 60 and zoom 10 that
// is 0.5 * 40075016.686 / (1024 * 512), about 38.22 metres per pixel.
double groundResolution(double lat, double zoom)
{
    constexpr double kPi = 3.14159265358979323846;
    // The floor keeps the result above zero: the computed cosine is almost nothing at a pole and
    // negative beyond it.
    return std::max(1e-6, std::cos(lat * kPi / 180.0)) * 40075016.686 / (std::pow(2.0, zoom) * 512.0);
}

namespace {

// The tangent of 30 degrees, half of a 60-degree vertical field of view. It converts between the
// camera's range and the height of ground seen at that range.
constexpr double kTan30 = 0.57735026918962576451;

// The view's metres per pixel, or the one the camera's range gives.
double viewScale(const globe::GlobeView *globe)
{
    const double m = globe->metresPerPixel();
    if (m > 0)
        return m;
    // At range r a 60-degree view spans 2 * r * tan(30) metres from top to bottom, shared among
    // the widget's pixel rows. A range of 1000 m in a widget 1000 pixels high gives about 1.155
    // metres per pixel. A widget with no height yet counts as one pixel, which avoids a division
    // by zero.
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
    // groundResolution() solved for the zoom, with the same cosine floor so that the logarithm
    // gets a positive number. On the equator, 76.437 metres per pixel gives 40075016.686 / (76.437
    // * 512), about 1024, and so zoom 10. Fractions are kept.
    view.zoom = std::clamp(std::log2(std::max(1e-6, std::cos(view.lat * kPi / 180.0)) * 40075016.686 / (m * 512.0)), 0.0, 24.0);
    // fmod keeps the sign of its first argument, so one call is not enough: -90 stays -90, becomes
    // 270 after adding 360, and the outer fmod leaves it there. A heading of 450 goes to 90, then
    // 450, and the outer fmod brings it back to 90.
    view.bearing = std::fmod(std::fmod(globe->heading(), 360.0) + 360.0, 360.0);
    // The globe counts -90 as straight down, plugins count 0: -90 becomes 0 and -30 becomes 60. A
    // camera looking above the horizon is reported as 90.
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

// ---- the owner ----

vesk::plugins::manager::ui::PluginsPaneServices PluginHost::paneServices(const OwnerDialogs &dialogs)
{
    vesk::plugins::manager::ui::PluginsPaneServices services;
    // The catalogue address and the API base are functions, evaluated each time the pane asks,
    // while the two addresses below are fixed when this record is made.
    services.catalogAddress = [] { return QUrl(vesk::base::net::pluginCatalogAddress()); };
    services.fallbackAddress = QUrl(vesk::base::net::pluginIndexUrl);
    services.submitAddress = QUrl(vesk::base::net::pluginSubmitUrl);
    services.apiBase = [] { return vesk::base::net::apiBase(); };
    // Tests and offline runs keep the catalogue unasked.
    services.backgroundChecks = !qEnvironmentVariableIsSet("VESK_NO_PLUGIN_SYNC");
    // The owners' own dialogs, which tests answer.
    services.dialogs.warning = [warning = dialogs.warning](QWidget *, const QString &title, const QString &text) {
        if (warning)
            warning(title, text);
    };
    // The pane's parent widget is dropped, because the window's own dialog function takes none,
    // and the start folder is left empty. Without a dialog function the answer is an empty path,
    // the same as a cancelled choice.
    services.dialogs.openFile = [openFile = dialogs.openFile](QWidget *, const QString &caption, const QString &filter) {
        return openFile ? openFile(caption, QString(), filter) : QString();
    };
    return services;
}

// The base class is initialised first, so services.window is read before the record is moved into
// its member. From there on only m_services and m_parts may be used, and hooks() copies both, so
// they must be filled before the manager is made.
PluginHost::PluginHost(OwnerServices services, PluginWindowParts parts, std::function<QAction *(const QString &text)> makeAction)
    : QObject(services.window), m_services(std::move(services)), m_parts(std::move(parts))
{
    vesk::plugins::manager::PluginManagerServices managerServices;
    // Consent is asked through the window, so a test can answer it.
    managerServices.prompt = [consent = m_parts.consent](const vesk::plugins::PluginManifest &manifest, const QString &richText) {
        // Without a consent function the answer is no.
        return consent && consent(manifest, richText);
    };
    // The manager's parent is the window and not this host, so it can still run hooks after the
    // host is gone; hooks() is written for that.
    m_manager = new vesk::plugins::manager::PluginManager(hooks(), std::move(managerServices), m_services.window);
    makeActions(makeAction);
}

vesk::plugins::manager::ui::PluginsPane *PluginHost::buildPane(QWidget *parent)
{
    // There is one pane per host: a later call returns the existing one and ignores the parent it
    // is given.
    if (m_pane)
        return m_pane;
    m_pane = new vesk::plugins::manager::ui::PluginsPane(m_manager, paneServices(m_services.dialogs), parent);
    // The pane signs its reports with the account's session token, read
    // when a report goes (empty while signed out: the report goes unsigned).
    m_pane->accountToken = [token = m_parts.accountToken] { return token ? token() : QString(); };
    // setShotMode() may have run before the pane existed; the remembered value is applied here.
    m_pane->shotMode = m_shotMode;
    return m_pane;
}

PluginHost::~PluginHost()
{
    // The pane has not been handed to the side panel (a window torn down
    // while being built): it is the owner's.
    if (m_pane && !m_pane->parent())
        delete m_pane;
}

// Makes the Plugins action and the three task actions through the window's factory, which receives
// the menu text, while decorate() adds the icon, short label and tooltip. The constructor calls
// this before any pane exists, so the handlers look the pane up when they are triggered.
void PluginHost::makeActions(const std::function<QAction *(const QString &text)> &makeAction)
{
    const OwnerServices &look = m_services;
    QAction *plugins = makeAction(tr("&Plugins…"));
    look.decorate(plugins, "extension", tr("Plugins"), tr("Install, turn on and off, and write plugins"));
    connect(plugins, &QAction::triggered, this, &PluginHost::showPluginsPage);
    // Actions that show the plugins page and start one of its tasks there.
    using PaneTask = void (vesk::plugins::manager::ui::PluginsPane::*)();
    // This helper captures by reference because it is used only inside this function. The handler
    // it connects lives on, so that one takes the task by value.
    const auto paneAction = [&](const QString &text, const char *icon, const QString &shortText, const QString &toolTip,
                                PaneTask task) {
        QAction *action = makeAction(text);
        look.decorate(action, icon, shortText, toolTip);
        connect(action, &QAction::triggered, this, [this, task] {
            // The page comes up first, so the task starts with its pane in view. If the pane has
            // not been built, only the page request is made.
            showPluginsPage();
            if (m_pane)
                (m_pane->*task)();
        });
    };
    paneAction(tr("&Install Plugin…"), "download", tr("Install"), tr("Install a plugin from a .veskplugin file"),
               &vesk::plugins::manager::ui::PluginsPane::installFromFile);
    paneAction(tr("&Get Plugins…"), "extension", tr("Get Plugins"),
               tr("Free plugins from the plugin catalogue on quorvale.app, installed with one click"),
               &vesk::plugins::manager::ui::PluginsPane::getPlugins);
    paneAction(tr("&New Plugin…"), "add", tr("New Plugin"), tr("Make a working plugin to start from, and open its folder"),
               &vesk::plugins::manager::ui::PluginsPane::newPlugin);
}

void PluginHost::showPluginsPage() { m_services.showPage(m_pluginsPage); }

// The flag goes to three places: the manager stops prompting, a pane already built is told now,
// and m_shotMode keeps the value for one built later.
void PluginHost::setShotMode(bool on)
{
    m_manager->promptsAllowed = !on;
    m_shotMode = on;
    if (m_pane)
        m_pane->shotMode = on;
}

void PluginHost::stopAll() { m_manager->stopAll(); }

void PluginHost::waitForHeights()
{
    if (m_services.globe)
        m_services.globe->heights().waitForDone();
}

// Builds the record of functions through which plugins act on the window. Parts of the window that
// may not exist yet are looked up on each call, and a hook whose part is missing does nothing or
// answers null, false or empty.
vesk::plugins::PluginHostHooks PluginHost::hooks()
{
    // The manager keeps the hooks as long as it lives, which may be longer
    // than this host: they hold their own copy of the services. The side
    // pages and the height sampling are the owner's: the hooks reach it
    // through a guarded pointer, so a plugin stopping late finds it gone
    // rather than half destroyed.
    const auto services = std::make_shared<const OwnerServices>(m_services);
    // Shared by the lambdas below, so that copying a hook copies a pointer and not the whole
    // record.
    const auto parts = std::make_shared<const PluginWindowParts>(m_parts);
    const auto ribbon = [parts]() -> kit::Ribbon * { return parts->ribbon ? parts->ribbon() : nullptr; };
    const auto sidePanel = [parts]() -> kit::SidePanel * { return parts->sidePanel ? parts->sidePanel() : nullptr; };
    // The hooks hold these two as plain pointers and do not test them, so the globe and the
    // workbench must exist whenever a hook that uses them runs.
    globe::GlobeView *globe = m_services.globe;
    workbench::GisWorkbench *bench = m_services.workbench;
    QPointer<PluginHost> host(this);
    vesk::plugins::PluginHostHooks hooks;
    hooks.ribbonGroup = [ribbon](const QString &name) -> QWidget * {
        return ribbon() ? ribbon()->addGroupToTab(QStringLiteral("Plugins"), name) : nullptr;
    };
    hooks.addRibbonAction = [](QWidget *group, QAction *action) {
        // A widget that is not a ribbon group, null included, is ignored.
        if (auto *ribbonGroup = qobject_cast<kit::RibbonGroup *>(group))
            ribbonGroup->addButton(action);
    };
    hooks.removeRibbonWidget = [ribbon](QWidget *widget) {
        if (ribbon())
            ribbon()->removeWidget(widget);
    };
    // Pages are never taken out of the side panel, since that could shift the indexes of the
    // others. A page whose pane is gone is used again: with pages 5, 6 and 7 and the pane of 6
    // closed, the next plugin pane goes into 6 and no page is added.
    hooks.addSidePane = [sidePanel, host](const QString &title, const QString &icon) -> QWidget * {
        kit::SidePanel *panel = sidePanel();
        if (!host || !panel)
            return nullptr;
        SidePage *page = nullptr;
        for (SidePage &each : host->m_pages)
            if (!each.pane) {
                page = &each;
                break;
            }
        if (page) {
            // A reused page still carries the title and icon of its previous pane.
            panel->setPageTitle(page->index, title, icon);
        } else {
            auto *pageHost = new QWidget;
            auto *layout = vesk::ui::kit::makeColumn(pageHost, {0, 0, 0, 0}, 0);
            const int index = panel->addPage(title, pageHost, icon);
            host->m_pages.push_back(SidePage{index, pageHost, nullptr});
            // Taken after the push, so that it points at the stored entry and not at the temporary
            // that was copied in.
            page = &host->m_pages.back();
        }
        auto *pane = new QWidget;
        // Adding the pane to the layout also makes the page's host widget its parent, so the pane
        // is not left without an owner.
        page->host->layout()->addWidget(pane);
        page->pane = pane;
        return pane;
    };
    // Panes are identified by pointer among this host's own pages; a widget that is none of them
    // changes nothing.
    hooks.setSidePaneTitle = [sidePanel, host](QWidget *pane, const QString &title, const QString &icon) {
        kit::SidePanel *panel = sidePanel();
        if (!host || !pane || !panel)
            return;
        for (const SidePage &page : host->m_pages)
            if (page.pane == pane)
                panel->setPageTitle(page.index, title, icon);
    };
    hooks.showSidePane = [services, host](QWidget *pane) {
        if (!host || !pane)
            return;
        for (const SidePage &page : host->m_pages)
            if (page.pane == pane)
                services->showPage(page.index);
    };
    // A null pane matches nothing: it is no page's pane (a free page's
    // guarded pointer is null too, and must not be taken for it).
    hooks.hideSidePane = [services, sidePanel, host](QWidget *pane) {
        kit::SidePanel *panel = sidePanel();
        if (!host || !pane || !panel)
            return;
        for (SidePage &page : host->m_pages) {
            if (page.pane != pane)
                continue;
            // The panel is closed only when this very page is open, so a plugin that stops does
            // not shut a page the user has moved on to.
            if (panel->currentIndex() == page.index && !panel->isHidden())
                services->showPage(-1);
            // Deletion waits for the event loop, because the request may come from a handler
            // running inside this pane.
            page.pane->deleteLater();
            // Cleared at once, since a guarded pointer becomes null only when the deferred
            // deletion happens. Until then addSidePane would take the page for occupied, and a
            // second hide would match it again.
            page.pane = nullptr;
        }
    };
    hooks.pickPoint = [globe](const QString &hint, std::function<void(double, double)> done) {
        globe->setInteraction(std::make_shared<workbench::PickPointInteraction>(hint, [done](const vesk::gis::Coord &point) {
            if (done)
                done(point.lat, point.lon);
        }));
    };
    // Without a zoom the move is left to the globe's goTo(). With one, the zoom has to be turned
    // into a camera range, which is what flyTo() takes here.
    hooks.goTo = [globe](double lat, double lon, std::optional<double> zoom) {
        if (!zoom) {
            globe->goTo(lat, lon);
            return;
        }
        const double m = globe->metresPerPixel();
        // f is the range divided by the metres per pixel, a ratio taken to be the same at the
        // target zoom. Without a measured scale it comes from viewScale()'s formula turned round:
        // a height of 1000 pixels gives about 866. At latitude 60 and zoom 10 the range is then
        // about 38.22 * 866, or 33.1 km.
        const double f = m > 0 ? globe->range() / m : std::max(1, globe->height()) / (2.0 * kTan30);
        globe->flyTo(lat, lon, groundResolution(lat, std::clamp(*zoom, 0.0, 22.0)) * f);
    };
    hooks.mapView = [globe]() -> std::optional<vesk::plugins::PluginMapView> { return pluginMapView(globe); };
    // The globe's sampler, which ends before the engine it reads; answers
    // reach the plugins while this host lives.
    hooks.elevationAlong = [globe, host](std::vector<std::pair<double, double>> points, double resolution,
                                         std::function<void(std::vector<double>)> done) {
        // With the host gone the request is dropped and done is not called, so a caller must not
        // count on an answer.
        if (host)
            globe->heights().sample(std::move(points), resolution, host.data(), std::move(done));
    };
    hooks.addPointItem = [bench](double lat, double lon, const QString &name) { bench->addPointItem(lat, lon, name); };
    // Live layers: listed in the layer list, with the team pane's contact
    // layer look (markers 16, labels 12, no light labels).
    hooks.setLivePoints = [bench](const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points) {
        bench->setLivePoints(layer, points, true, 16.0, 12, false);
    };
    hooks.setLiveLines = [bench](const QString &layer, const std::vector<vesk::gis::document::LiveLine> &lines,
                                 const QColor &colour, double width) { bench->setLiveLines(layer, lines, colour, width, true); };
    hooks.setLiveShapes = [bench](const QString &layer, vesk::gis::document::LiveShapeKind kind,
                                  const std::vector<vesk::gis::document::LiveShape> &shapes,
                                  const vesk::gis::document::LiveShapeStyle &style) {
        bench->setLiveShapes(layer, kind, shapes, style, true);
    };
    hooks.setLiveTiles = [bench](const QString &layer, const QString &urlTemplate, int maxZoom, double opacity) {
        bench->setLiveTiles(layer, urlTemplate, maxZoom, opacity);
    };
    hooks.removeLiveLayer = [bench](const QString &layer) { bench->removeLiveLayer(layer); };
    hooks.openData = [parts](const QString &text) {
        if (parts->openData)
            parts->openData(text);
    };
    // The document is asked for on each call; with none the list is empty, which looks the same as
    // a document without items.
    hooks.listItems = [bench] {
        std::vector<nlohmann::json> items;
        if (vesk::gis::document::GisDocument *document = bench->document())
            for (const vesk::gis::document::MapItemEntry &entry : vesk::gis::document::listMapItems(*document))
                items.push_back(vesk::gis::document::itemJsonWithTime(entry));
        return items;
    };
    hooks.applyItem = [bench](const nlohmann::json &item) {
        vesk::gis::document::GisDocument *document = bench->document();
        return document && vesk::gis::document::applyMapItem(*document, item);
    };
    hooks.deleteItem = [bench](const std::string &id) {
        vesk::gis::document::GisDocument *document = bench->document();
        return document && vesk::gis::document::deleteMapItem(*document, id, 0);
    };
    // Cursor-on-Target goes through the team pane, read when a plugin asks:
    // the pane is built after the plugin host.
    hooks.shareCot = [services](const std::string &xml) {
        team::TeamPane *team = services->team();
        return team && team->shareCot(xml);
    };
    hooks.takConnected = [services] {
        const team::TeamPane *team = services->team();
        // Either way of reaching others counts: a server connection, or the nearby link being
        // switched on.
        return team && (team->takServerConnected() || team->nearby()->isOn());
    };
    hooks.injectCot = [services](const std::string &xml, const QString &via, bool relay) {
        team::TeamPane *team = services->team();
        return team && team->injectCot(xml, via, relay);
    };
    hooks.identity = [services] {
        team::TeamPane *team = services->team();
        return team ? team->identityJson() : QJsonObject();
    };
    // The team pane is told of both states, but only a connection is logged; a disconnection
    // returns before the log line.
    hooks.setPluginTakLink = [services](const QString &key, const QString &name, bool connected, const QString &detail) {
        if (team::TeamPane *team = services->team())
            team->setPluginLink(key, name, connected);
        if (!connected)
            return;
        // The two-argument arg() fills both places in one pass, so a %2 inside the plugin's name
        // is left as text and not replaced by the detail.
        services->writeLog(detail.isEmpty() ? tr("TAK: %1 connected").arg(name) : tr("TAK: %1 connected (%2)").arg(name, detail));
    };
    hooks.location = [services, bench]() -> std::optional<vesk::plugins::PluginPosition> {
        const vesk::gnss::GnssLink *link = services->receiver();
        // The conditional gives a temporary optional, which the const reference keeps alive to the
        // end of the function.
        const auto &fix = link ? link->fix() : std::nullopt;
        // The receiver is used only while its feed is live and it has a fix, so an old fix from a
        // silent receiver is passed over. The test for a link comes first because feed() is called
        // on it.
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !fix) {
            // Else the team pane's own position, where there is a team pane,
            // or the workbench's location (a system fix of the last 30 min).
            team::TeamPane *team = services->team();
            // The workbench is asked only when there is no team pane. A team pane without a
            // position of its own ends the search, and the plugin gets no location.
            const auto own = team ? team->ownPosition() : bench->currentLocation(1800000);
            if (!own)
                return std::nullopt;
            // Only the coordinates and the source are set here; altitude, accuracy, heading and
            // speed keep their defaults.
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
    hooks.metricUnits = [globe] { return globe->metric(); };
    hooks.setStatus = [services](const QString &text) { services->status(text); };
    hooks.notify = [services](const QString &title, const QString &text) {
        // The empty function means that a click on the notice runs nothing.
        if (services->notify)
            services->notify(title, text, {});
    };
    // The UAS video page plays it (false before the UAS pane is built).
    hooks.playVideo = [parts](const QString &url, const QString &) { return parts->playVideo && parts->playVideo(url); };
    hooks.log = [services](const QString &line) { services->writeLog(line); };
    hooks.confirm = [services](const QString &title, const QString &text) {
        return services->dialogs.confirm && services->dialogs.confirm(title, text);
    };
    hooks.askText = [services](const QString &title, const QString &label, const QString &text) -> std::optional<QString> {
        // A missing dialog answers as a cancelled one does, which keeps it distinct from an empty
        // text the user entered.
        if (!services->dialogs.askText)
            return std::nullopt;
        return services->dialogs.askText(title, label, text);
    };
    hooks.window = [window = services->window]() -> QWidget * { return window; };
    vesk::plugins::ui::addPluginUiHooks(hooks);
    return hooks;
}

void PluginHost::wire()
{
    if (m_wired)
        return;
    m_wired = true;
    vesk::plugins::manager::PluginManager *manager = m_manager;
    globe::GlobeView *globe = m_services.globe;
    // What the team pane hears, and the user's own traffic while a plugin
    // is a TAK link, go to the plugins.
    if (team::TeamPane *team = m_services.team()) {
        connect(team, &team::TeamPane::cotReceived, manager, &vesk::plugins::manager::PluginManager::dispatchCot,
                Qt::UniqueConnection);
        connect(team, &team::TeamPane::ownTraffic, manager, &vesk::plugins::manager::PluginManager::dispatchOutgoingCot,
                Qt::UniqueConnection);
        // The pane keeps each received event's bytes only while a plugin listens.
        const auto tellTeam = [manager, team] { team->setPluginsListen(manager->anyCotListener()); };
        connect(manager, &vesk::plugins::manager::PluginManager::listenersChanged, team, tellTeam);
        tellTeam();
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
    if (vesk::gis::document::GisDocument *document = m_services.workbench->document()) {
        connect(document, &vesk::gis::document::GisDocument::layersChanged, itemTimer, qOverload<>(&QTimer::start));
        connect(document, &vesk::gis::document::GisDocument::layerChanged, itemTimer, [itemTimer] { itemTimer->start(); });
    }
    connect(itemTimer, &QTimer::timeout, manager, &vesk::plugins::manager::PluginManager::checkItems);
    manager->loadAll();
}

// Returns whether the plugin was installed. Success opens the plugins page, while a failure leaves
// the pages alone and reports the reason through refuse().
bool PluginHost::install(const QString &path)
{
    const base::Status installed = m_manager->install(path, QJsonObject(), false);
    if (installed.ok()) {
        showPluginsPage();
        return true;
    }
    // A file opened from the command line comes before the window shows:
    // said as a refused link is, where the user then looks. The manager's
    // reasons are sentences or lines of a manifest's errors.
    QString reason = QString::fromStdString(installed.error()).trimmed();
    // Makes the reason fit inside one sentence that brings its own full stop. An error of two
    // lines, "Bad id." and "No name.", becomes "Bad id.; No name." here and loses its last stop
    // below. Trimming first keeps a closing line break from turning into a stray semicolon.
    reason.replace(QLatin1Char('\n'), QLatin1String("; "));
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    m_services.refuse(tr("Plugin not installed"), tr("That plugin could not be installed: %1.").arg(reason));
    return false;
}

void PluginHost::addMenuItems(QMenu *menu, double lat, double lon)
{
    // Opening the point menu counts as the long press, and the event is sent even when no plugin
    // has a menu entry.
    if (m_manager->anyListener(QStringLiteral("longpress")))
        m_manager->dispatchMapEvent(QStringLiteral("longpress"), QJsonObject{{"lat", lat}, {"lon", lon}});
    const std::vector<vesk::plugins::PluginMenuEntry> entries = m_manager->menuEntries();
    // Returning here keeps the menu from ending in a separator with nothing under it.
    if (entries.empty())
        return;
    menu->addSeparator();
    for (const vesk::plugins::PluginMenuEntry &entry : entries) {
        QAction *item = menu->addAction(entry.icon, entry.label);
        // The plugin may be stopped or deleted while the menu is open. The guarded pointer and the
        // isRunning() test make a late choice do nothing, and the id is copied because the entries
        // end with this function.
        QPointer<vesk::plugins::PluginRuntime> owner = entry.owner;
        const int id = entry.id;
        connect(item, &QAction::triggered, this, [owner, id, lat, lon] {
            if (owner && owner->isRunning())
                owner->menuSelected(id, lat, lon);
        });
    }
}

} // namespace vesk::app::mainwindow
