#pragma once

// The team pane and the team chat in the window: the "&Team…" and "&Chat…"
// actions, the team pane with the hooks through which it reaches the
// globe, the receiver, the document's map items, the live layers "TAK
// Contacts", "TAK Objects" and "TAK Objects Lines", the log, the status
// line, the notifications and the tray; the chat pane, the lines offered
// to every team link and those heard from teammates; the count of people
// connected on the command bar and the chat page; the TAK relay given on
// the command line; and the pages of both panes. The Team Sync owner, the
// command bar and the tray are looked up when used (each may be missing).
//
// Both panes belong to the side panel once placed and may outlive this
// owner: their hooks do nothing once it is gone.
//
// GUI thread only.

#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/panes/OwnerServices.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace vesk::app::mainwindow {

// The few parts of the window the team owner alone reaches.
struct TeamWindowParts {
    // The Team Sync owner, null until made.
    std::function<TeamSyncWiring *()> teamSync;
    // The command bar, whose count of the connected this owner sets and
    // whose click on it shows the chat; null until made.
    std::function<vesk::app::kit::CommandBar *()> commandBar;
    // The team status shown in the tray icon's tooltip.
    std::function<void(const QString &text)> setTrayStatus;
};

class TeamWiring {
public:
    TeamWiring(OwnerServices services, TeamWindowParts parts);
    ~TeamWiring();
    TeamWiring(const TeamWiring &) = delete;
    TeamWiring &operator=(const TeamWiring &) = delete;

    // "&Team…" (shows the team pane's page) and "&Chat…" (shows the chat).
    QAction *makeTeamAction();
    QAction *makeChatAction();

    // The team pane with its hooks, made once, without a parent (the side
    // panel takes it); the document's changes share the map items and the
    // workbench's item pane takes the user's identity from it.
    vesk::app::team::TeamPane *buildPane(QWidget *parent = nullptr);
    vesk::app::team::TeamPane *pane() const;
    // The chat pane, made once, without a parent.
    vesk::app::kit::ChatPane *buildChatPane(QWidget *parent = nullptr);
    vesk::app::kit::ChatPane *chatPane() const;
    void setPage(int page) { m_page = page; }
    int page() const { return m_page; }
    void setChatPage(int page) { m_chatPage = page; }
    int chatPage() const { return m_chatPage; }

    // The TAK relay given on the command line: the team page, then the
    // program's hosted relay (empty `url`) or the user's own server.
    void connectTak(const QString &url);
    // The own Team Sync peer id under "sync/peerId": "d" and 8 hex digits,
    // made and stored (through the window's settings gate) on first use.
    QString syncPeerId() const;
    // One click on the globe (hint "Click where you are"), then the
    // callback with (latitude, longitude).
    void pickPointFor(std::function<void(double, double)> callback) const;
    // A line to everyone connected: offered to Team Sync, then the team
    // pane's links; when one took it the chat pane shows it as the user's
    // own, else the status line says why nobody can be reached.
    bool sendChat(const QString &text);
    // A line from a teammate: the chat pane, the log and a notification
    // whose click shows the chat.
    void chatArrived(const QString &from, const QString &text);
    void showChat();
    // The people connected (Team Sync's members that report and the team
    // pane's contacts), on the command bar and the chat pane.
    void refreshConnectedCount();
    // The team roster changed: Team Sync's list of TAK contacts and the count.
    void rosterChanged();
    // The window is closing: the team's links stop before it saves.
    void stopLinks();

private:
    OwnerServices m_services;
    TeamWindowParts m_parts;
    QPointer<vesk::app::team::TeamPane> m_pane;
    QPointer<vesk::app::kit::ChatPane> m_chatPane;
    int m_page = -1;
    int m_chatPage = -1;
    // Held by the panes' hooks, which reach this owner only while it lives.
    std::shared_ptr<TeamWiring *> m_self;
};

} // namespace vesk::app::mainwindow
