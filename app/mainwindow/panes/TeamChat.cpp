// The window's team chat operations, each a short call into the team's
// owner (TeamWiring).
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamWiring.h"

#include "app/kit/ChatPane.h"

namespace vesk::app::mainwindow {

// Unlike the calls below, this one does not test m_team, so the team's owner must exist before the
// pane is built.
QWidget *MainWindow::buildChatPane(QWidget *parent) { return m_team->buildChatPane(parent); }

kit::ChatPane *MainWindow::chatPane() const { return m_team ? m_team->chatPane() : nullptr; }

// -1 stands for no page.
int MainWindow::chatPage() const { return m_team ? m_team->chatPage() : -1; }

// False without a team owner, so the caller cannot take the text as sent.
bool MainWindow::sendChat(const QString &text) { return m_team && m_team->sendChat(text); }

void MainWindow::teamChatArrived(const QString &from, const QString &text)
{
    if (m_team)
        m_team->chatArrived(from, text);
}

void MainWindow::showChat()
{
    if (m_team)
        m_team->showChat();
}

void MainWindow::refreshConnectedCount()
{
    if (m_team)
        m_team->refreshConnectedCount();
}

// Passes the call on as a roster change.
void MainWindow::syncTeamPanes()
{
    if (m_team)
        m_team->rosterChanged();
}

} // namespace vesk::app::mainwindow
