// The Viewshed page: the pane over the window's viewshed tool and clear
// actions, showing the globe's settings and summary; a change made in the
// pane goes to the globe and is remembered under the viewshed keys.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/ViewshedPane.h"

#include <QAction>

namespace vesk::app::mainwindow {

QWidget *MainWindow::buildViewshedPane()
{
    m_viewshedPane = new globe::panes::ViewshedPane(m_globeToolActions[std::size_t(int(globe::MapTool::Viewshed) - 1)],
                                      action(tr("&Clear Viewshed")));
    m_viewshedPane->setObjectName(QStringLiteral("ViewshedPane"));
    m_viewshedPane->setSettings(m_globe->viewshedSettings());
    connect(m_viewshedPane, &globe::panes::ViewshedPane::settingsChanged, this, [this](const globe::GlobeView::ViewshedSettings &settings) {
        m_globe->setViewshedSettings(settings);
        storeViewshedSettings();
    });
    connect(m_globe, &globe::GlobeView::viewshedSummary, m_viewshedPane, &globe::panes::ViewshedPane::setSummary);
    return m_viewshedPane;
}

} // namespace vesk::app::mainwindow
