#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "gnss/GnssLink.h"

#include <QAction>

namespace vesk::app::mainwindow {


TeamSyncWiring::TeamSyncWiring(MainWindow *window) : m_window(window) {}

TeamSyncWiring::~TeamSyncWiring() = default;

sync::ui::TeamSyncPane *TeamSyncWiring::pane() const { return m_pane.data(); }

QAction *TeamSyncWiring::makeAction()
{
    auto *action = new QAction(QObject::tr("Team &Sync…"), m_window);
    decorateAction(action, "share_location", QObject::tr("Team Sync"),
                   QObject::tr("Share a live map with your team on one session code: positions and markers"));
    QObject::connect(action, &QAction::triggered, m_window, [this] { m_window->showSidePage(m_page); });
    return action;
}

sync::ui::TeamSyncPane *TeamSyncWiring::buildPane()
{
    if (m_pane)
        return m_pane;
    MainWindow *window = m_window;
    sync::ui::TeamSyncHooks hooks;
    hooks.receiverFix = [window]() -> std::optional<std::pair<double, double>> {
        const vesk::gnss::GnssLink *link = window->gnssLink();
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !link->fix())
            return std::nullopt;
        return std::make_pair(link->fix()->latitude, link->fix()->longitude);
    };
    hooks.listItems = [window] { return MainWindow::sharedItemsJson(*window->workbench()); };
    hooks.applyItem = [window](const std::string &id, const nlohmann::json &fields) {
        return window->applyItemJson(id, fields);
    };
    hooks.goTo = [window](double lat, double lon) { window->globe()->goTo(lat, lon); };
    // Listed, markers of 16 with labels of 12, no light labels: as the team
    // pane's contacts.
    hooks.showTeam = [window](const std::vector<vesk::gis::document::LivePoint> &points) {
        window->workbench()->setLivePoints(QStringLiteral("Team"), points, true, 16.0, 12, false);
    };
    hooks.showTeamObjects = [window](const std::vector<vesk::gis::document::LivePoint> &points) {
        window->workbench()->setLivePoints(QStringLiteral("Team Objects"), points, true, 16.0, 12, false);
    };
    hooks.showTeamLines = [this](const std::vector<vesk::gis::document::LiveLine> &lines) { showTeamLines(lines); };
    hooks.log = [window](const QString &line) { window->log(line); };
    hooks.setStatus = [window](const QString &text) { window->setStatus(text); };
    hooks.notify = [window](const QString &title, const QString &text) {
        window->notify(title, text, [window] { window->showChat(); });
    };
    hooks.ownPosition = [window]() -> std::optional<std::pair<double, double>> {
        team::TeamPane *team = window->teamPane();
        if (!team)
            return std::nullopt;
        return team->ownPosition();
    };
    hooks.sendChat = [window](const QString &text) { return window->sendChat(text); };
    hooks.anyTeamLinkOn = [window] { return window->teamPane() && window->teamPane()->anyTeamLinkOn(); };
    hooks.chatArrived = [window](const QString &from, const QString &text) { window->teamChatArrived(from, text); };
    hooks.refreshConnected = [window] { window->refreshConnectedCount(); };
    hooks.clearStaleContacts = [window] { return window->teamPane() ? window->teamPane()->clearStaleContacts() : 0; };
    auto *pane = new sync::ui::TeamSyncPane(std::move(hooks), nullptr);
    m_pane = pane;
    vesk::gis::document::GisDocument *document = window->workbench()->document();
    QObject::connect(document, &vesk::gis::document::GisDocument::layersChanged, pane, &sync::ui::TeamSyncPane::scheduleSend);
    QObject::connect(document, &vesk::gis::document::GisDocument::layerChanged, pane, [this](uint64_t) {
        if (m_pane)
            m_pane->scheduleSend();
    });
    return pane;
}

bool TeamSyncWiring::openInvite(const QString &code, const QString &hub)
{
    if (!m_pane)
        return false;
    m_pane->readyText(code, hub);
    m_window->showSidePage(m_page);
    return true;
}

void TeamSyncWiring::syncTeamPanes()
{
    if (!m_pane)
        return;
    std::vector<sync::ui::TakContactRow> rows;
    if (team::TeamPane *team = m_window->teamPane())
        for (const team::TakContactEntry &entry : team->takContacts()) {
            // The link it was heard on, without the platform the team pane adds.
            const QString via = entry.transport.section(QStringLiteral(" · "), 0, 0);
            rows.push_back(sync::ui::TakContactRow{entry.uid, entry.name, via, entry.lastSeenMs, entry.latitude,
                                         entry.longitude, entry.isStale});
        }
    m_pane->setTakContacts(std::move(rows));
    m_pane->updateChatInput();
}

int TeamSyncWiring::connectedCount() const { return m_pane ? int(m_pane->peerNames().size()) : 0; }

void TeamSyncWiring::showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines)
{
    m_window->workbench()->setLiveLines(QStringLiteral("Team Objects") + QStringLiteral(" Lines"), lines,
                                        QColor(QStringLiteral("#f97316")), 2.0, true);
}

} // namespace vesk::app::mainwindow
