// The Viewshed page: the pane over the window's viewshed tool and clear
// actions, showing the globe's settings and summary; a change made in the
// pane goes to the globe and is remembered under the viewshed keys.
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/ViewshedPane.h"

#include <QAction>

namespace vesk::app::mainwindow {

globe::panes::ViewshedPane *AnalysisPanes::buildViewshedPane(QAction *tool, QAction *clear, QWidget *parent)
{
    globe::GlobeView *const globeView = m_hooks.globe;
    m_viewshedPane = new globe::panes::ViewshedPane(tool, clear, parent);
    m_viewshedPane->setObjectName(QStringLiteral("ViewshedPane"));
    m_viewshedPane->setSettings(globeView->viewshedSettings());
    connect(m_viewshedPane, &globe::panes::ViewshedPane::settingsChanged, this,
            [this, globeView](const globe::GlobeView::ViewshedSettings &settings) {
                globeView->setViewshedSettings(settings);
                m_hooks.storeViewshedSettings();
            });
    connect(globeView, &globe::GlobeView::viewshedSummary, m_viewshedPane, &globe::panes::ViewshedPane::setSummary);
    return m_viewshedPane;
}

QWidget *MainWindow::buildViewshedPane(QWidget *parent)
{
    return m_analysis->buildViewshedPane(m_menus.globeToolActions[std::size_t(int(globe::MapTool::Viewshed) - 1)],
                                         action(tr("&Clear Viewshed")), parent);
}

} // namespace vesk::app::mainwindow
