// The Point Info page: the pane over the point-information tool action, fed
// by the globe's inspected points and ground heights, and centring the globe
// on the point it shows.
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/PointInfoPane.h"

#include <QTabWidget>

namespace vesk::app::mainwindow {

AnalysisPanes::AnalysisPanes(AnalysisPaneHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

void AnalysisPanes::setPages(int pointInfo, int viewshed)
{
    m_pointInfoPage = pointInfo;
    m_viewshedPage = viewshed;
}

void AnalysisPanes::showPointInfoPage()
{
    if (m_pointInfoPage >= 0)
        m_hooks.showSidePage(m_pointInfoPage);
}

void AnalysisPanes::showViewshedPage()
{
    if (m_viewshedPage >= 0)
        m_hooks.showSidePage(m_viewshedPage);
}

globe::panes::PointInfoPane *AnalysisPanes::buildPointInfoPane(QAction *tool, QWidget *parent)
{
    globe::GlobeView *const globeView = m_hooks.globe;
    m_pointInfoPane = new globe::panes::PointInfoPane(tool, parent);
    m_pointInfoPane->setObjectName(QStringLiteral("PointInfoPane"));
    // A point inspected on the globe (a click with the tool, the point menu
    // or a typed coordinate) fills the pane and brings its page forward.
    connect(globeView, &globe::GlobeView::pointInspected, m_pointInfoPane, [this](double lat, double lon) {
        m_pointInfoPane->showPoint(lat, lon);
        showPointInfoPage();
    });
    connect(globeView, &globe::GlobeView::pointElevation, m_pointInfoPane, &globe::panes::PointInfoPane::setElevation);
    connect(m_pointInfoPane, &globe::panes::PointInfoPane::centreRequested, globeView, &globe::GlobeView::goTo);
    return m_pointInfoPane;
}

// ---- in the window ----

void MainWindow::buildAnalysisOwner()
{
    AnalysisPaneHooks hooks;
    hooks.globe = m_globe;
    hooks.showSidePage = [this](int page) { showSidePage(page); };
    hooks.showTaskPane = [this](QWidget *pane) { showTaskPane(pane); };
    hooks.taskPaneShown = [this](QWidget *pane) {
        return !m_shell.taskTabs->isHidden() && m_shell.taskTabs->currentWidget() == pane;
    };
    hooks.log = [this](const QString &text) { log(text); };
    hooks.storeViewshedSettings = [this] { storeViewshedSettings(); };
    m_analysis = new AnalysisPanes(std::move(hooks), this);
}

QWidget *MainWindow::buildPointInfoPane(QWidget *parent)
{
    return m_analysis->buildPointInfoPane(m_menus.globeToolActions[std::size_t(int(globe::MapTool::PointInfo) - 1)], parent);
}

} // namespace vesk::app::mainwindow
