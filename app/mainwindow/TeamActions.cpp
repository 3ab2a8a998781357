// The window's team commands: Team Sync's action comes from its owner,
// then chat and the team pane.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/WindowOwners.h"

#include <QAction>

namespace vesk::app::mainwindow {

void MainWindow::buildTeamActions()
{
    m_teamSync = std::make_unique<TeamSyncWiring>(ownerServices(*this), teamSyncChat(*this));
    m_menus.actions.insert(tr("Team &Sync…"), m_teamSync->makeAction());
    buildChatAction();
    buildTeamAction();
}

} // namespace vesk::app::mainwindow
