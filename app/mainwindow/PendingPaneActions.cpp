// The window's placeholder commands: an action for a pane that is not part
// of this build yet says so on the status line (Team Sync's action is its
// own, made here in its place). Each has its
// text, icon, ribbon label and tip and sits where the ribbon places it; a
// click only says on the status line that its pane is missing. The panes
// replace these actions with their own when they arrive.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/workbench/GisWorkbench.h"

#include <QAction>

namespace vesk::app {

QAction *MainWindow::makePendingAction(const QString &text, const char *iconName, const QString &iconText,
                                       const QString &tip, const char *pane, bool windowAction)
{
    QAction *pending = nullptr;
    if (windowAction) {
        pending = makeAction(text);
        decorateAction(pending, iconName, iconText, tip);
    } else {
        pending = vesk::app::makeAction(this, text, iconName, iconText, tip, QString());
    }
    const QString name = QString::fromLatin1(pane);
    connect(pending, &QAction::triggered, this,
            [this, name] { setStatus(tr("The %1 pane is not part of this build yet.").arg(name)); });
    return pending;
}

void MainWindow::buildPendingPaneActions()
{
    m_teamSync = std::make_unique<TeamSyncWiring>(this);
    m_actions.insert(tr("Team &Sync…"), m_teamSync->makeAction());
    buildChatAction();
    buildTeamAction();
}

} // namespace vesk::app
