// Team chat in the window: the "&Chat…" action and the side page "Chat",
// lines offered to every team link and echoed as the user's own, lines from
// teammates shown, logged and notified, and the count of people connected
// on the command bar and the chat page.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/kit/ChatPane.h"
#include "app/kit/CommandBar.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"

#include <QAction>

namespace vesk::app::mainwindow {

void MainWindow::buildChatAction()
{
    QAction *chat = makeAction(tr("&Chat…"));
    decorateAction(chat, "chat", tr("Chat"),
                   tr("Message everyone connected: Team Sync, nearby TAK devices and a TAK server"));
    connect(chat, &QAction::triggered, this, &MainWindow::showChat);
}

QWidget *MainWindow::buildChatPane()
{
    m_chatPane = new kit::ChatPane([this](const QString &text) { return sendChat(text); });
    if (m_shell.commandBar)
        connect(m_shell.commandBar, &kit::CommandBar::connectedClicked, this, &MainWindow::showChat);
    return m_chatPane;
}

bool MainWindow::sendChat(const QString &text)
{
    const QString line = text.trimmed();
    if (line.isEmpty())
        return false;
    // Team Sync is offered the line first, then the TAK links.
    sync::ui::TeamSyncPane *sync = teamSyncPane();
    const bool sentSync = sync && sync->sendChat(line);
    const bool sentTak = m_teamPane && m_teamPane->sendChat(line);
    if (sentSync || sentTak) {
        if (m_chatPane)
            m_chatPane->addMessage(tr("You"), line, true);
        return true;
    }
    if (m_teamPane && m_teamPane->onlyTheRadioIsJoined()) {
        setStatus(tr("The radio did not take the message."));
        return false;
    }
    setStatus(tr("Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."));
    return false;
}

void MainWindow::teamChatArrived(const QString &from, const QString &text)
{
    if (m_chatPane)
        m_chatPane->addMessage(from, text, false);
    log(tr("Chat from %1: %2").arg(from, text));
    notify(from, text, [this] { showChat(); });
}

void MainWindow::showChat()
{
    showSidePage(m_chatPage);
    if (m_chatPane)
        m_chatPane->focusInput();
}

void MainWindow::refreshConnectedCount()
{
    // Team Sync's members that still report, and the team pane's contacts.
    const int count = (m_teamSync ? m_teamSync->connectedCount() : 0)
                      + (m_teamPane ? m_teamPane->activeContactCount() : 0);
    if (m_shell.commandBar)
        m_shell.commandBar->setConnected(count);
    if (m_chatPane)
        m_chatPane->setConnected(count);
}

void MainWindow::syncTeamPanes()
{
    if (m_teamSync)
        m_teamSync->syncTeamPanes();
    refreshConnectedCount();
}

} // namespace vesk::app::mainwindow
