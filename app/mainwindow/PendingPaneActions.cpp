// The commands of panes that are not part of this build yet: team sync.
// Each has its
// text, icon, ribbon label and tip and sits where the ribbon places it; a
// click only says on the status line that its pane is missing. The panes
// replace these actions with their own when they arrive.
#include "app/mainwindow/MainWindow.h"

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
    makePendingAction(tr("Team &Sync…"), "share_location", tr("Team Sync"),
                      tr("Share a live map with your team on one session code: positions and markers"), "teamsync",
                      true);
    buildChatAction();
    buildTeamAction();
}

} // namespace vesk::app
