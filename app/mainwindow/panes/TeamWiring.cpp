/*
 * Wires the team pane and the chat pane into the window: it builds each one on demand, fills the
 * hooks through which the team session reaches the workbench, globe and messages, and routes chat.
 * Outgoing lines pass through sendChat, whether typed in the chat pane or handed over by the
 * session; heard lines come in through chatArrived. A roster change goes to Team Sync first and
 * then into the connected count. Hooks that need this object go through a weak handle, while those
 * for the workbench and globe hold plain pointers, so both must be alive whenever a hook runs.
 */
#include "app/mainwindow/panes/TeamWiring.h"

#include "app/mainwindow/StatusWords.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/globe/GlobeView.h"
#include "app/kit/ChatPane.h"
#include "app/kit/CommandBar.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/StallWatch.h"
#include "app/team/TeamSession.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/OwnLocation.h"
#include "app/workbench/LiveLayers.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/GisDocument.h"
#include "gis/document/GisLayer.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"
#include "gnss/GnssLink.h"
#include "links/TakLink.h"

#include <QAction>
#include <QColor>
#include <QObject>
#include <QSettings>
#include <QSslConfiguration>
#include <QTreeWidget>
#include <QUuid>

#include <utility>

namespace vesk::app::mainwindow {

namespace {

// Texts are looked up in the QObject translation context, so catalogue entries for this code must
// stand under QObject.
QString tr(const char *text) { return QObject::tr(text); }

// Runs `call` on the owner while it lives.
template <class Call>
void withOwner(const std::weak_ptr<TeamWiring *> &self, Call &&call)
{
    // The lock keeps alive the small cell that holds the owner's address, not the owner itself, so
    // owner and hooks must stay on one thread. When the owner is gone the call is skipped, and
    // whatever default the caller set beforehand is its result.
    if (const auto owner = self.lock())
        call(**owner);
}

} // namespace

// The cell behind m_self stores the address of this very object, so the object has to stay where
// it was built. Hooks take only weak copies of m_self; a strong copy kept elsewhere would make
// them call a destroyed owner.
TeamWiring::TeamWiring(OwnerServices services, TeamWindowParts parts)
    : m_services(std::move(services)), m_parts(std::move(parts)), m_self(std::make_shared<TeamWiring *>(this))
{}

// Releasing m_self empties the weak handles in panes that live on. From then on their chat sends
// answer false and their requests to pick a point are dropped.
TeamWiring::~TeamWiring() = default;

team::TeamPane *TeamWiring::pane() const { return m_pane.data(); }

kit::ChatPane *TeamWiring::chatPane() const { return m_chatPane.data(); }

QAction *TeamWiring::makeTeamAction()
{
    auto *team = new QAction(tr("&Team…"), m_services.window);
    m_services.decorate(team, "groups", tr("TAK Server"),
                        tr("Share your position with ATAK, WinTAK and iTAK, nearby or on a TAK server"));
    // The page number is read when the action fires, not when it is made, so the page may be
    // assigned after the action exists.
    QObject::connect(team, &QAction::triggered, team, [this] { m_services.showPage(m_page); });
    return team;
}

QAction *TeamWiring::makeChatAction()
{
    auto *chat = new QAction(tr("&Chat…"), m_services.window);
    m_services.decorate(chat, "chat", tr("Chat"),
                        tr("Message everyone connected: Team Sync, nearby TAK devices and a TAK server"));
    QObject::connect(chat, &QAction::triggered, chat, [this] { showChat(); });
    return chat;
}

// An empty url means the hosted relay with the default TLS configuration; any other text is
// normalized and used as the user's own server. The page is shown in either case, but without a
// pane no connection is attempted.
void TeamWiring::connectTak(const QString &url)
{
    m_services.showPage(m_page);
    if (!m_pane)
        return;
    if (url.isEmpty()) {
        m_pane->connectTakServer(team::TeamPane::hostedRelayUrl(), QString(), QSslConfiguration::defaultConfiguration());
        return;
    }
    m_pane->connectOwnServer(vesk::links::TakLink::normalizeUrl(url));
}

// A new id is "d" and the first eight hexadecimal digits of a random UUID, nine characters in all,
// such as "d3f2a91bc". It is stored under the key it is read from. Without a storeSetting function
// it is not kept, and the next call makes a different one.
QString TeamWiring::syncPeerId() const
{
    QString id = QSettings().value(QStringLiteral("sync/peerId")).toString();
    if (id.isEmpty()) {
        id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        if (m_services.storeSetting)
            m_services.storeSetting(QStringLiteral("sync/peerId"), id);
    }
    return id;
}

void TeamWiring::pickPointFor(std::function<void(double, double)> callback) const
{
    // The globe's interaction holds the callback until the user picks a point, so whatever the
    // callback captures must last that long or be checked when it runs. It receives latitude
    // first, then longitude.
    m_services.globe->setInteraction(std::make_shared<workbench::PickPointInteraction>(
        tr("Click where you are"), [callback = std::move(callback)](const vesk::gis::Coord &point) {
            if (callback)
                callback(point.lat, point.lon);
        }));
}

// An existing pane is returned as it is and the parent given is ignored. Otherwise the hooks must
// be complete before the session is made, because they are moved into it, and the signals are
// connected last, once the session has its final owner.
team::TeamPane *TeamWiring::buildPane(QWidget *parent)
{
    if (m_pane)
        return m_pane;
    // The pane may outlive this owner (the side panel owns it): its hooks
    // hold their own copy of the records, and reach the owner through the
    // weak handle.
    const auto services = std::make_shared<const OwnerServices>(m_services);
    // These are copies taken now: a function put into m_parts or m_services after this point does
    // not reach the hooks.
    const auto parts = std::make_shared<const TeamWindowParts>(m_parts);
    const std::weak_ptr<TeamWiring *> self = m_self;
    workbench::GisWorkbench *bench = m_services.workbench;
    globe::GlobeView *globe = m_services.globe;
    team::TeamHooks hooks;
    // The own position the workbench knows: the manual location and the
    // operating system's (at most 30 minutes old).
    hooks.currentLocation = [bench]() -> std::optional<team::LatLon> { return bench->currentLocation(1800000); };
    hooks.manualLocation = [bench]() -> std::optional<team::LatLon> {
        // A stored manual point counts only while the workbench is set to use it.
        if (!bench->usesManualLocation())
            return std::nullopt;
        return bench->parts().ownLocation->manualLocation();
    };
    hooks.setManualLocation = [bench](std::optional<team::LatLon> location) { bench->setManualLocation(location); };
    hooks.receiverFix = [services]() -> std::optional<team::LatLon> {
        const vesk::gnss::GnssLink *link = services->receiver();
        // All three conditions are needed: a fix left over from a feed that is no longer live must
        // not pass as the current position.
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !link->fix())
            return std::nullopt;
        return team::LatLon{link->fix()->latitude, link->fix()->longitude};
    };
    hooks.pickPoint = [self](std::function<void(double, double)> callback) {
        withOwner(self, [&](TeamWiring &owner) { owner.pickPointFor(std::move(callback)); });
    };
    hooks.goTo = [globe](double lat, double lon) { globe->goTo(lat, lon); };
    // The peer id is made once and never changes: it is read from the
    // settings once, not for every event the pane checks against it.
    hooks.syncPeerId = [self, known = std::make_shared<QString>()] {
        // The cache is shared, so copies of the hook see the same id. It stays empty if the owner
        // was gone at the first call, and an empty id is asked for again rather than kept.
        if (known->isEmpty())
            withOwner(self, [&](TeamWiring &owner) { *known = owner.syncPeerId(); });
        return *known;
    };
    // The Team Sync members, by peer id, whom the team pane knows apart.
    hooks.syncPeerNames = [parts] {
        // Team Sync is looked up at each call, so it may be built after this pane; until then the
        // list is empty.
        TeamSyncWiring *sync = parts->teamSync ? parts->teamSync() : nullptr;
        return sync && sync->pane() ? sync->pane()->peerNames() : std::vector<QString>();
    };
    hooks.log = [services](const QString &line) { services->writeLog(line); };
    hooks.setStatus = [services](const QString &text) { services->status(text); };
    hooks.plainText = [](const QString &text) { return plainStatusText(text); };
    // What the user shares: the stored map items and the features of every
    // other visible layer the user holds.
    hooks.listItems = [bench] { return sharedItemsOf(*bench->document()); };
    // `from` is a position among the features of the shared layers, not a count of items, so a
    // visit cut short can resume at the position it reached.
    hooks.visitItems = [bench](std::size_t from, const team::TeamHooks::ItemVisitor &visit) {
        forEachSharedItem(*bench->document(), from, visit);
    };
    hooks.visitItemIds = [bench](const std::function<bool(const std::string &)> &visit) {
        forEachSharedItemId(*bench->document(), visit);
    };
    hooks.unsharedItems = [bench] { return unsharedFeatureCount(*bench->document()); };
    hooks.applyItem = [bench](const nlohmann::json &item) { return vesk::gis::document::applyMapItem(*bench->document(), item); };
    hooks.deleteItem = [bench](const std::string &id) { return vesk::gis::document::deleteMapItem(*bench->document(), id, 0); };
    hooks.notify = [services](const QString &title, const QString &text) {
        if (services->notify)
            services->notify(title, text, {});
    };
    // Unlike notify, which passes an empty action, this one gives the notification an action that
    // moves the globe to the point.
    hooks.notifyAt = [services, globe](const QString &title, const QString &text, double lat, double lon) {
        if (services->notify)
            services->notify(title, text, [globe, lat, lon] { globe->goTo(lat, lon); });
    };
    hooks.setTrayStatus = [parts](const QString &text) {
        if (parts->setTrayStatus)
            parts->setTrayStatus(text);
    };
    hooks.chatArrived = [self](const QString &from, const QString &text) {
        withOwner(self, [&](TeamWiring &owner) { owner.chatArrived(from, text); });
    };
    hooks.sendChat = [self](const QString &text) {
        bool sent = false;
        withOwner(self, [&](TeamWiring &owner) { sent = owner.sendChat(text); });
        return sent;
    };
    hooks.rosterChanged = [self] { withOwner(self, [](TeamWiring &owner) { owner.rosterChanged(); }); };
    // The contacts and what they share, on live layers of the workbench.
    hooks.showContacts = [bench](const std::vector<vesk::gis::document::LivePoint> &points) {
        // The layer is listed, with markers of 16, labels of 12 and no light labels, matching the
        // Team Sync layers.
        bench->setLivePoints(QStringLiteral("TAK Contacts"), points, true, 16.0, 12, false);
    };
    hooks.showObjects = [bench](const std::vector<vesk::gis::document::LivePoint> &points) {
        bench->setLivePoints(QStringLiteral("TAK Objects"), points, true, 16.0, 12, false);
    };
    hooks.showLines = [bench](const std::vector<vesk::gis::document::LiveLine> &lines) {
        // The name becomes "TAK Objects Lines", which keeps the lines on a layer apart from the
        // points of "TAK Objects".
        bench->setLiveLines(QStringLiteral("TAK Objects") + QStringLiteral(" Lines"), lines, QColor(QStringLiteral("#00e5ff")),
                            2.0, true);
    };
    // With VESK_NO_LOCAL_MESH set (every test does) "Join automatically"
    // starts off unless the setting says otherwise, so no test joins the
    // machine's real network; nothing is written for it.
    team::TeamServices teamServices;
    // Only the presence of the variable counts: set to 0 or to nothing, it still turns the default
    // off.
    teamServices.joinNearbyByDefault = !qEnvironmentVariableIsSet("VESK_NO_LOCAL_MESH");
    // The team's state and work from the records; the pane shows it and
    // owns it from here on.
    auto session = std::make_unique<team::TeamSession>(std::move(hooks), std::move(teamServices));
    // The plain pointer is taken before the move below, which leaves `session` null; the signal
    // connections need it afterwards.
    team::TeamSession *teamSession = session.get();
    auto *pane = new team::TeamPane(std::move(session), parent);
    m_pane = pane;
    // The value is read as a whole number, and text that is not one gives 0.
    if (qEnvironmentVariableIsSet("VESK_STALL_WATCH")) {
        auto *watch = new team::StallWatch(qEnvironmentVariableIntValue("VESK_STALL_WATCH"), pane);
        watch->describe = [bench, pane] {
            // This name must match the one showContacts uses, or the map count reads 0.
            const vesk::gis::document::GisLayer *layer = bench->parts().liveLayers->find(QStringLiteral("TAK Contacts"));
            return QStringLiteral("%1 roster rows, %2 on the map, %3 connected")
                .arg(pane->roster().rowCount())
                .arg(layer ? qsizetype(layer->features.features.size()) : 0)
                .arg(pane->activeContactCount());
        };
    }
    // Every change of the document's layers shares what changed.
    if (vesk::gis::document::GisDocument *document = bench->document()) {
        // The session is the receiver in both connections, so they end with it when the pane that
        // owns it is destroyed.
        QObject::connect(document, &vesk::gis::document::GisDocument::layersChanged, teamSession,
                         &team::TeamSession::shareMapItems);
        QObject::connect(document, &vesk::gis::document::GisDocument::layerChanged, teamSession,
                         [teamSession] { teamSession->shareMapItems(); });
    }
    // The item pane must already exist here to get its identity from the team pane. When the owner
    // or the team pane is missing, a default identity is returned.
    if (workbench::panes::ItemPane *items = bench->panes().itemPane)
        items->identitySource = [self] {
            vesk::gis::document::assignment::Me me;
            withOwner(self, [&](TeamWiring &owner) {
                if (team::TeamPane *team = owner.pane()) {
                    const auto [callsign, teamName] = team->callsignAndTeam();
                    me = vesk::gis::document::assignment::Me{callsign, teamName};
                }
            });
            return me;
        };
    return pane;
}

kit::ChatPane *TeamWiring::buildChatPane(QWidget *parent)
{
    if (m_chatPane)
        return m_chatPane;
    const std::weak_ptr<TeamWiring *> self = m_self;
    auto *pane = new kit::ChatPane(
        [self](const QString &text) {
            bool sent = false;
            withOwner(self, [&](TeamWiring &owner) { sent = owner.sendChat(text); });
            return sent;
        },
        parent);
    m_chatPane = pane;
    // The command bar is looked up once, so it has to exist before the chat pane is built for its
    // count to open the chat.
    if (kit::CommandBar *bar = m_parts.commandBar ? m_parts.commandBar() : nullptr)
        QObject::connect(bar, &kit::CommandBar::connectedClicked, pane,
                         [self] { withOwner(self, [](TeamWiring &owner) { owner.showChat(); }); });
    return pane;
}

bool TeamWiring::sendChat(const QString &text)
{
    // Text of nothing but spaces is refused without a status message.
    const QString line = text.trimmed();
    if (line.isEmpty())
        return false;
    // Team Sync is offered the line first, then the TAK links.
    TeamSyncWiring *syncOwner = m_parts.teamSync ? m_parts.teamSync() : nullptr;
    sync::ui::TeamSyncPane *sync = syncOwner ? syncOwner->pane() : nullptr;
    // Both results are taken before they are combined, so success on Team Sync does not keep the
    // line from the TAK links. If Team Sync takes it and TAK does not, the answer is still true
    // and the line appears once as the user's own.
    const bool sentSync = sync && sync->sendChat(line);
    const bool sentTak = m_pane && m_pane->sendChat(line);
    if (sentSync || sentTak) {
        if (m_chatPane)
            m_chatPane->addMessage(tr("You"), line, true);
        return true;
    }
    // Reached only when no link took the line; the status tells a radio that refused it from
    // having nobody to send to.
    if (m_pane && m_pane->onlyTheRadioIsJoined()) {
        m_services.status(tr("The radio did not take the message."));
        return false;
    }
    m_services.status(tr("Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."));
    return false;
}

// The log line and the notification do not depend on the chat pane, so a message heard before that
// pane is built is still announced.
void TeamWiring::chatArrived(const QString &from, const QString &text)
{
    if (m_chatPane)
        m_chatPane->addMessage(from, text, false);
    m_services.writeLog(tr("Chat from %1: %2").arg(from, text));
    if (m_services.notify) {
        // The notification may be acted on much later, so it holds the weak handle instead of this
        // object.
        const std::weak_ptr<TeamWiring *> self = m_self;
        m_services.notify(from, text, [self] { withOwner(self, [](TeamWiring &owner) { owner.showChat(); }); });
    }
}

void TeamWiring::showChat()
{
    // The page comes first so that the focus lands in an input the user can see.
    m_services.showPage(m_chatPage);
    if (m_chatPane)
        m_chatPane->focusInput();
}

void TeamWiring::refreshConnectedCount()
{
    // Team Sync's members that still report, and the team pane's contacts.
    TeamSyncWiring *sync = m_parts.teamSync ? m_parts.teamSync() : nullptr;
    // The two counts are simply added, and a missing pane counts as 0: three connected members and
    // two active contacts show as 5.
    const int count = (sync ? sync->connectedCount() : 0) + (m_pane ? m_pane->activeContactCount() : 0);
    if (kit::CommandBar *bar = m_parts.commandBar ? m_parts.commandBar() : nullptr)
        bar->setConnected(count);
    if (m_chatPane)
        m_chatPane->setConnected(count);
}

void TeamWiring::rosterChanged()
{
    // Team Sync gets the new contacts and refreshes its chat input before the count is taken;
    // without Team Sync the count is still refreshed.
    if (TeamSyncWiring *sync = m_parts.teamSync ? m_parts.teamSync() : nullptr)
        sync->syncTeamPanes();
    refreshConnectedCount();
}

void TeamWiring::stopLinks()
{
    // The session belongs to the pane, so without a pane there is nothing here to stop.
    if (m_pane)
        m_pane->stopLinks();
}

} // namespace vesk::app::mainwindow
