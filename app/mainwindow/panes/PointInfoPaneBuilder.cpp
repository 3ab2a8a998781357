// The Point Info page: the pane over the point-information tool action, fed
// by the globe's inspected points and ground heights, and centring the globe
// on the point it shows.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/PointInfoPane.h"

namespace vesk::app::mainwindow {

QWidget *MainWindow::buildPointInfoPane()
{
    m_pointInfoPane = new globe::panes::PointInfoPane(m_globeToolActions[std::size_t(int(globe::MapTool::PointInfo) - 1)]);
    m_pointInfoPane->setObjectName(QStringLiteral("PointInfoPane"));
    // A point inspected on the globe (a click with the tool, the point menu
    // or a typed coordinate) fills the pane and brings its page forward.
    connect(m_globe, &globe::GlobeView::pointInspected, m_pointInfoPane, [this](double lat, double lon) {
        m_pointInfoPane->showPoint(lat, lon);
        if (m_pointInfoPage >= 0)
            showSidePage(m_pointInfoPage);
    });
    connect(m_globe, &globe::GlobeView::pointElevation, m_pointInfoPane, &globe::panes::PointInfoPane::setElevation);
    connect(m_pointInfoPane, &globe::panes::PointInfoPane::centreRequested, m_globe, &globe::GlobeView::goTo);
    return m_pointInfoPane;
}

} // namespace vesk::app::mainwindow
