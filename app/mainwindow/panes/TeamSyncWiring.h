#pragma once

// The Team Sync pane in the window: it owns the pane's hooks onto the
// receiver, the document's shared items and assignments, the globe, the
// live layers "Team", "Team Objects" and "Team Objects Lines", the window's
// log, status, notifications and chat, and the team pane (looked up at call
// time, since the team pane is built after it); the pane's side-panel page;
// and the document signals that schedule the pane's state send.

#include "app/mainwindow/panes/OwnerServices.h"
#include "gis/document/LiveItems.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;

namespace vesk::app::mainwindow {

// The window's chat the pane reaches: a message sent to the team links
// (false when none took it), a message heard, the chat shown, and the
// connected count refreshed.
struct TeamSyncChat {
    std::function<bool(const QString &text)> send;
    std::function<void(const QString &from, const QString &text)> arrived;
    std::function<void()> show;
    std::function<void()> refreshConnected;
};

class TeamSyncWiring {
public:
    // Over the window's receiver, workbench, globe, team pane, messages and
    // pages, and its chat.
    TeamSyncWiring(OwnerServices services, TeamSyncChat chat);
    ~TeamSyncWiring();

    // The "Team &Sync…" action, which shows the pane's page.
    QAction *makeAction();
    // Builds the pane with its hooks (once, in the parent given) and
    // connects the document's changes to its state send.
    vesk::app::sync::ui::TeamSyncPane *buildPane(QWidget *parent = nullptr);
    vesk::app::sync::ui::TeamSyncPane *pane() const;
    void setPage(int page) { m_page = page; }
    int page() const { return m_page; }

    // A shared session link: the code (and hub) into the form, then the page.
    bool openInvite(const QString &code, const QString &hub);
    // The team pane's contacts to the pane, its chat input and the count.
    void syncTeamPanes();
    // The members counted as connected (those not stale).
    int connectedCount() const;
    // The live line layer "Team Objects Lines" shows exactly these lines.
    void showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines);

private:
    static void showTeamLinesOn(vesk::app::workbench::GisWorkbench &bench,
                                const std::vector<vesk::gis::document::LiveLine> &lines);

    OwnerServices m_services;
    TeamSyncChat m_chat;
    QPointer<vesk::app::sync::ui::TeamSyncPane> m_pane;
    int m_page = -1;
};

} // namespace vesk::app::mainwindow
