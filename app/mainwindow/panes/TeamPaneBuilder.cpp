// The window's team pane operations, each a short call into the team's
// owner (TeamWiring).
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamWiring.h"

#include "app/team/ui/TeamPane.h"

namespace vesk::app::mainwindow {

team::TeamPane *MainWindow::teamPane() const { return m_team ? m_team->pane() : nullptr; }

int MainWindow::teamPage() const { return m_team ? m_team->page() : -1; }

QWidget *MainWindow::buildTeamPane(QWidget *parent) { return m_team->buildPane(parent); }

void MainWindow::connectTak(const QString &url)
{
    if (m_team)
        m_team->connectTak(url);
}

QString MainWindow::syncPeerId() { return m_team ? m_team->syncPeerId() : QString(); }

void MainWindow::pickPointFor(std::function<void(double, double)> callback)
{
    if (m_team)
        m_team->pickPointFor(std::move(callback));
}

} // namespace vesk::app::mainwindow
