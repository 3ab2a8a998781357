// The team pane in the window: the "&Team…" action, the side page "TAK
// Server", the TAK relay given on the command line, and the hooks record through which the pane reaches the globe,
// the receiver, the document's map items, the log, the status line, the
// notifications and the tray; the document's changes share the map items. Every hook holds the window and reads its
// current neighbours when it is called.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/StatusWords.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"

#include "app/globe/GlobeView.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/StallWatch.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/LiveLayers.h"
#include "gis/document/GisLayer.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"
#include "gnss/GnssLink.h"

#include <QAction>
#include <QColor>
#include <QSettings>
#include <QTreeWidget>
#include <QSslConfiguration>
#include <QUuid>

#include <memory>

namespace vesk::app::mainwindow {

void MainWindow::buildTeamAction()
{
    QAction *team = makeAction(tr("&Team…"));
    decorateAction(team, "groups", tr("TAK Server"),
                   tr("Share your position with ATAK, WinTAK and iTAK, nearby or on a TAK server"));
    connect(team, &QAction::triggered, this, [this] { showSidePage(m_teamPage); });
}

void MainWindow::connectTak(const QString &url)
{
    showSidePage(m_teamPage);
    if (!m_teamPane)
        return;
    if (url.isEmpty()) {
        m_teamPane->connectTakServer(team::TeamPane::hostedRelayUrl(), QString(), QSslConfiguration::defaultConfiguration());
        return;
    }
    m_teamPane->connectOwnServer(vesk::links::TakLink::normalizeUrl(url));
}

QString MainWindow::syncPeerId()
{
    QString id = QSettings().value(QStringLiteral("sync/peerId")).toString();
    if (id.isEmpty()) {
        id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        storeSetting(QStringLiteral("sync/peerId"), id);
    }
    return id;
}

void MainWindow::pickPointFor(std::function<void(double, double)> callback)
{
    m_globe->setInteraction(std::make_shared<workbench::PickPointInteraction>(
        tr("Click where you are"), [callback = std::move(callback)](const vesk::gis::Coord &point) {
            if (callback)
                callback(point.lat, point.lon);
        }));
}

QWidget *MainWindow::buildTeamPane()
{
    MainWindow *window = this;
    team::TeamHooks hooks;
    // The own position the workbench knows: the manual location and the
    // operating system's (at most 30 minutes old).
    hooks.currentLocation = [window]() -> std::optional<team::LatLon> { return window->m_workbench->currentLocation(1800000); };
    hooks.manualLocation = [window]() -> std::optional<team::LatLon> {
        if (!window->m_workbench->usesManualLocation())
            return std::nullopt;
        return window->m_workbench->manualLocation();
    };
    hooks.setManualLocation = [window](std::optional<team::LatLon> location) {
        window->m_workbench->setManualLocation(location);
    };
    hooks.receiverFix = [window]() -> std::optional<team::LatLon> {
        const vesk::gnss::GnssLink *link = window->gnssLink();
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !link->fix())
            return std::nullopt;
        return team::LatLon{link->fix()->latitude, link->fix()->longitude};
    };
    hooks.pickPoint = [window](std::function<void(double, double)> callback) { window->pickPointFor(std::move(callback)); };
    hooks.goTo = [window](double lat, double lon) { window->m_globe->goTo(lat, lon); };
    // The peer id is made once and never changes: it is read from the
    // settings once, not for every event the pane checks against it.
    hooks.syncPeerId = [window, known = std::make_shared<QString>()] {
        if (known->isEmpty())
            *known = window->syncPeerId();
        return *known;
    };
    // The Team Sync members, by peer id, whom the team pane knows apart.
    hooks.syncPeerNames = [window] {
        return window->teamSyncPane() ? window->teamSyncPane()->peerNames() : std::vector<QString>();
    };
    hooks.log = [window](const QString &line) { window->log(line); };
    hooks.setStatus = [window](const QString &text) { window->setStatus(text); };
    hooks.plainText = [](const QString &text) { return plainStatusText(text); };
    // What the user shares: the stored map items and the features of every
    // other visible layer the user holds.
    hooks.listItems = [window] { return MainWindow::sharedItemsJson(*window->m_workbench); };
    hooks.visitItems = [window](std::size_t from, const team::TeamHooks::ItemVisitor &visit) {
        forEachSharedItem(*window->m_workbench->document(), from, visit);
    };
    hooks.visitItemIds = [window](const std::function<bool(const std::string &)> &visit) {
        forEachSharedItemId(*window->m_workbench->document(), visit);
    };
    hooks.applyItem = [window](const nlohmann::json &item) {
        return vesk::gis::document::applyMapItem(*window->m_workbench->document(), item);
    };
    hooks.deleteItem = [window](const std::string &id) {
        return vesk::gis::document::deleteMapItem(*window->m_workbench->document(), id, 0);
    };
    hooks.notify = [window](const QString &title, const QString &text) { window->notify(title, text, {}); };
    hooks.notifyAt = [window](const QString &title, const QString &text, double lat, double lon) {
        window->notify(title, text, [window, lat, lon] { window->m_globe->goTo(lat, lon); });
    };
    hooks.setTrayStatus = [window](const QString &text) { window->setTrayStatus(text); };
    hooks.chatArrived = [window](const QString &from, const QString &text) { window->teamChatArrived(from, text); };
    hooks.sendChat = [window](const QString &text) { return window->sendChat(text); };
    hooks.rosterChanged = [window] { window->syncTeamPanes(); };
    // The contacts and what they share, on live layers of the workbench.
    hooks.showContacts = [window](const std::vector<vesk::gis::document::LivePoint> &points) {
        window->m_workbench->setLivePoints(QStringLiteral("TAK Contacts"), points, true, 16.0, 12, false);
    };
    hooks.showObjects = [window](const std::vector<vesk::gis::document::LivePoint> &points) {
        window->m_workbench->setLivePoints(QStringLiteral("TAK Objects"), points, true, 16.0, 12, false);
    };
    hooks.showLines = [window](const std::vector<vesk::gis::document::LiveLine> &lines) {
        window->m_workbench->setLiveLines(QStringLiteral("TAK Objects") + QStringLiteral(" Lines"), lines,
                                          QColor(QStringLiteral("#00e5ff")), 2.0, true);
    };
    // With VESK_NO_LOCAL_MESH set (every test does) "Join automatically"
    // starts off unless the setting says otherwise, so no test joins the
    // machine's real network; nothing is written for it.
    team::TeamServices services;
    services.joinNearbyByDefault = !qEnvironmentVariableIsSet("VESK_NO_LOCAL_MESH");
    m_teamPane = new team::TeamPane(std::move(hooks), nullptr, std::move(services));
    if (qEnvironmentVariableIsSet("VESK_STALL_WATCH")) {
        auto *watch = new team::StallWatch(qEnvironmentVariableIntValue("VESK_STALL_WATCH"), m_teamPane);
        watch->describe = [window] {
            const vesk::gis::document::GisLayer *layer =
                window->m_workbench->liveLayers().find(QStringLiteral("TAK Contacts"));
            return QStringLiteral("%1 roster rows, %2 on the map, %3 connected")
                .arg(window->m_teamPane->contactTree()->topLevelItemCount())
                .arg(layer ? qsizetype(layer->features.features.size()) : 0)
                .arg(window->m_teamPane->activeContactCount());
        };
    }
    // Every change of the document's layers shares what changed.
    if (vesk::gis::document::GisDocument *document = m_workbench->document()) {
        team::TeamPane *pane = m_teamPane;
        connect(document, &vesk::gis::document::GisDocument::layersChanged, pane, &team::TeamPane::shareMapItems);
        connect(document, &vesk::gis::document::GisDocument::layerChanged, pane, [pane] { pane->shareMapItems(); });
    }
    if (workbench::panes::ItemPane *items = m_workbench->itemPane())
        items->identitySource = [window] {
            if (!window->m_teamPane)
                return vesk::gis::document::assignment::Me{};
            const auto [callsign, team] = window->m_teamPane->callsignAndTeam();
            return vesk::gis::document::assignment::Me{callsign, team};
        };
    return m_teamPane;
}

} // namespace vesk::app::mainwindow
