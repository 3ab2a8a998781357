// The window's team commands: Team Sync's action comes from its owner,
// then chat and the team pane from theirs.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/TeamWiring.h"
#include "app/mainwindow/panes/WindowOwners.h"

#include <QAction>

namespace vesk::app::mainwindow {

void MainWindow::buildTeamActions()
{
    m_teamSync = std::make_unique<TeamSyncWiring>(ownerServices(*this), teamSyncChat(*this));
    m_menus.actions.insert(tr("Team &Sync…"), m_teamSync->makeAction());
    TeamWindowParts parts;
    parts.teamSync = [this] { return m_teamSync.get(); };
    parts.commandBar = [this] { return m_shell.commandBar; };
    parts.setTrayStatus = [this](const QString &text) { setTrayStatus(text); };
    m_team = std::make_unique<TeamWiring>(ownerServices(*this), std::move(parts));
    m_menus.actions.insert(tr("&Chat…"), m_team->makeChatAction());
    m_menus.actions.insert(tr("&Team…"), m_team->makeTeamAction());
}

} // namespace vesk::app::mainwindow
