#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/globe/GlobeView.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/MarkerPacer.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "gnss/GnssLink.h"

#include <QAction>

namespace vesk::app::mainwindow {

TeamSyncWiring::TeamSyncWiring(OwnerServices services, TeamSyncChat chat)
    : m_services(std::move(services)), m_chat(std::move(chat))
{}

TeamSyncWiring::~TeamSyncWiring() = default;

sync::ui::TeamSyncPane *TeamSyncWiring::pane() const { return m_pane.data(); }

QAction *TeamSyncWiring::makeAction()
{
    auto *action = new QAction(QObject::tr("Team &Sync…"), m_services.window);
    m_services.decorate(action, "share_location", QObject::tr("Team Sync"),
                        QObject::tr("Share a live map with your team on one session code: positions and markers"));
    QObject::connect(action, &QAction::triggered, action, [this] { m_services.showPage(m_page); });
    return action;
}

sync::ui::TeamSyncPane *TeamSyncWiring::buildPane(QWidget *parent)
{
    if (m_pane)
        return m_pane;
    // The pane may outlive this wiring (the side panel owns it): its hooks
    // hold their own copy of the records.
    const auto services = std::make_shared<const OwnerServices>(m_services);
    const auto chat = std::make_shared<const TeamSyncChat>(m_chat);
    workbench::GisWorkbench *bench = m_services.workbench;
    sync::TeamSyncHooks hooks;
    hooks.receiverFix = [services]() -> std::optional<std::pair<double, double>> {
        const vesk::gnss::GnssLink *link = services->receiver();
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !link->fix())
            return std::nullopt;
        return std::make_pair(link->fix()->latitude, link->fix()->longitude);
    };
    hooks.listItems = [bench] { return sharedItemsOf(*bench->document()); };
    hooks.applyItem = [bench](const std::string &id, const nlohmann::json &fields) {
        return applySharedItemFields(*bench->document(), id, fields);
    };
    globe::GlobeView *globe = m_services.globe;
    hooks.goTo = [globe](double lat, double lon) { globe->goTo(lat, lon); };
    // Listed, markers of 16 with labels of 12, no light labels: as the team
    // pane's contacts, and like them joining the map at the pacer's pace.
    // The map paints new labels a few milliseconds a turn, but a crowd of
    // thousands handed over at once still holds the window beyond 100 ms
    // (the layer's hand-over and the first frame that draws them: 4,096
    // members and 2,000 items took 117 to 127 ms on a software renderer,
    // 65 to 92 ms paced). The two layers are handed over in turns of their
    // own, apart from the pane's refresh that gave them.
    const auto turns = std::make_shared<team::HandOverTurns>();
    const auto members = std::make_shared<team::PacedPoints>(
        [bench](const std::vector<vesk::gis::document::LivePoint> &points) {
            bench->setLivePoints(QStringLiteral("Team"), points, true, 16.0, 12, false);
        },
        250, turns);
    hooks.showTeam = [members](const std::vector<vesk::gis::document::LivePoint> &points) { members->show(points); };
    const auto objects = std::make_shared<team::PacedPoints>(
        [bench](const std::vector<vesk::gis::document::LivePoint> &points) {
            bench->setLivePoints(QStringLiteral("Team Objects"), points, true, 16.0, 12, false);
        },
        250, turns);
    hooks.showTeamObjects = [objects](const std::vector<vesk::gis::document::LivePoint> &points) { objects->show(points); };
    hooks.showTeamLines = [bench](const std::vector<vesk::gis::document::LiveLine> &lines) { showTeamLinesOn(*bench, lines); };
    hooks.log = [services](const QString &line) { services->writeLog(line); };
    hooks.setStatus = [services](const QString &text) { services->status(text); };
    hooks.notify = [services, chat](const QString &title, const QString &text) {
        if (services->notify)
            services->notify(title, text, chat->show);
    };
    hooks.ownPosition = [services]() -> std::optional<std::pair<double, double>> {
        team::TeamPane *team = services->team();
        if (!team)
            return std::nullopt;
        return team->ownPosition();
    };
    hooks.sendChat = [chat](const QString &text) { return chat->send && chat->send(text); };
    hooks.anyTeamLinkOn = [services] {
        team::TeamPane *team = services->team();
        return team && team->anyTeamLinkOn();
    };
    hooks.chatArrived = [chat](const QString &from, const QString &text) {
        if (chat->arrived)
            chat->arrived(from, text);
    };
    hooks.refreshConnected = [chat] {
        if (chat->refreshConnected)
            chat->refreshConnected();
    };
    hooks.clearStaleContacts = [services] {
        team::TeamPane *team = services->team();
        return team ? team->clearStaleContacts() : 0;
    };
    // The pane shows the model and keeps it.
    auto model = std::make_unique<sync::TeamSyncModel>(hooks, sync::TeamSyncServices{});
    sync::TeamSyncModel *shown = model.get();
    auto *pane = new sync::ui::TeamSyncPane(std::move(model), parent);
    m_pane = pane;
    vesk::gis::document::GisDocument *document = bench->document();
    QObject::connect(document, &vesk::gis::document::GisDocument::layersChanged, shown, &sync::TeamSyncModel::scheduleSend);
    QObject::connect(document, &vesk::gis::document::GisDocument::layerChanged, shown,
                     [shown](uint64_t) { shown->scheduleSend(); });
    return pane;
}

bool TeamSyncWiring::openInvite(const QString &code, const QString &hub)
{
    if (!m_pane)
        return false;
    m_pane->readyText(code, hub);
    m_services.showPage(m_page);
    return true;
}

void TeamSyncWiring::syncTeamPanes()
{
    if (!m_pane)
        return;
    std::vector<sync::TakContactRow> rows;
    if (team::TeamPane *team = m_services.team())
        for (const team::TakContactEntry &entry : team->takContacts()) {
            // The link it was heard on, without the platform the team pane adds.
            const QString via = entry.transport.section(QStringLiteral(" · "), 0, 0);
            rows.push_back(sync::TakContactRow{entry.uid, entry.name, via, entry.lastSeenMs, entry.latitude, entry.longitude,
                                               entry.isStale});
        }
    m_pane->setTakContacts(std::move(rows));
    m_pane->updateChatInput();
}

int TeamSyncWiring::connectedCount() const { return m_pane ? int(m_pane->peerNames().size()) : 0; }

void TeamSyncWiring::showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines)
{
    showTeamLinesOn(*m_services.workbench, lines);
}

void TeamSyncWiring::showTeamLinesOn(workbench::GisWorkbench &bench, const std::vector<vesk::gis::document::LiveLine> &lines)
{
    bench.setLiveLines(QStringLiteral("Team Objects") + QStringLiteral(" Lines"), lines, QColor(QStringLiteral("#f97316")), 2.0,
                       true);
}

} // namespace vesk::app::mainwindow
