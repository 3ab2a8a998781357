// The window's Team Sync operations, each a short call into the pane's
// owner (TeamSyncWiring) or the shared-items bridge.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/sync/ui/TeamSyncPane.h"
#include "app/workbench/GisWorkbench.h"

namespace vesk::app::mainwindow {

// Needs m_teamSync to be set already, as does showTeamLines; the two getters after them can be
// called earlier and then give null and -1.
QWidget *MainWindow::buildTeamSyncPane(QWidget *parent) { return m_teamSync->buildPane(parent); }

void MainWindow::showTeamLines(const std::vector<vesk::gis::document::LiveLine> &lines) { m_teamSync->showTeamLines(lines); }

sync::ui::TeamSyncPane *MainWindow::teamSyncPane() const { return m_teamSync ? m_teamSync->pane() : nullptr; }

int MainWindow::teamSyncPage() const { return m_teamSync ? m_teamSync->page() : -1; }

// Reads the workbench passed in, which need not be the window's own, whereas applyItemJson writes
// to the window's.
std::vector<nlohmann::json> MainWindow::sharedItemsJson(const workbench::GisWorkbench &workbench)
{
    return sharedItemsOf(*workbench.document());
}

// True means the id named an assignment feature, even if no value changed.
bool MainWindow::applyItemJson(const std::string &id, const nlohmann::json &fields)
{
    return applySharedItemFields(*m_workbench->document(), id, fields);
}

} // namespace vesk::app::mainwindow
