// The map tools as window commands: the globe's own measure, viewshed and
// point-information tools and the unit system. One tool runs at a time; the
// actions' checked states follow the tool the globe reports (the workbench's
// own tool actions follow it through the workbench).
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchDrawing.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QSettings>

namespace vesk::app::mainwindow {

void MainWindow::buildMapToolActions()
{
    // The globe's tools 1 to 6: triggering asks the globe for the tool; the
    // globe puts a tool away that is already running, so a second trigger
    // ends it.
    const struct {
        const char *text;
        const char *shortcut;
        globe::MapTool tool;
        const char *icon;
        const char *label;
        const char *tip;
    } toolRows[] = {
        {"Measure &Distance", "Ctrl+Shift+D", globe::MapTool::Distance, "straighten", "Distance",
         "Measure a distance along a line of clicks"},
        {"Measure &Area", "Ctrl+Shift+A", globe::MapTool::Area, "pentagon", "Area", "Measure the area inside a shape of clicks"},
        {"Measure &Bearing", "Ctrl+Shift+B", globe::MapTool::Bearing, "explore", "Bearing",
         "The true and magnetic bearing from one click to the next"},
        {"Elevation &Profile", "Ctrl+Shift+E", globe::MapTool::Profile, "area_chart", "Profile",
         "The elevation profile along a line of clicks"},
        {"&Viewshed", "Ctrl+Shift+V", globe::MapTool::Viewshed, "visibility", "Viewshed",
         "What can be seen from a point: click the observer's position"},
        {"Point &Info", "Ctrl+Shift+I", globe::MapTool::PointInfo, "info", "Point Info",
         "A point's position in every format, its elevation and its daylight: click the ground"},
    };
    for (const auto &row : toolRows) {
        QAction *tool = makeAction(tr(row.text));
        tool->setCheckable(true);
        tool->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        decorateAction(tool, row.icon, tr(row.label), tr(row.tip));
        const globe::MapTool which = row.tool;
        connect(tool, &QAction::triggered, m_globe, [this, which] { m_globe->requestTool(which); });
        m_menus.globeToolActions[std::size_t(int(which) - 1)] = tool;
    }
    // The tool is requested before its page shows.
    connect(m_menus.globeToolActions[4], &QAction::triggered, this, [this] { m_analysis->showViewshedPage(); });
    connect(m_menus.globeToolActions[5], &QAction::triggered, this, [this] { m_analysis->showPointInfoPage(); });

    QAction *clearMeasure = makeAction(tr("Clear &Measurement"));
    decorateAction(clearMeasure, "delete", tr("Clear"), tr("Take the measurement off the map"));
    connect(clearMeasure, &QAction::triggered, m_globe, &globe::GlobeView::dismissMeasure);
    QAction *viewshedParameters = makeAction(tr("Viewshed &Parameters"));
    decorateAction(viewshedParameters, "tune", tr("Parameters"), tr("The viewshed's radius and heights"));
    connect(viewshedParameters, &QAction::triggered, this, [this] { showSidePage(m_analysis->viewshedPage()); });
    QAction *clearViewshed = makeAction(tr("&Clear Viewshed"));
    decorateAction(clearViewshed, "visibility_off", tr("Clear Viewshed"), tr("Take the viewshed off the map"));
    connect(clearViewshed, &QAction::triggered, m_globe, &globe::GlobeView::clearViewshed);

    // Units: one exclusive pair; only Metric's toggle is connected, so
    // choosing Imperial runs it with false through the group.
    auto *units = new QActionGroup(this);
    units->setExclusive(true);
    m_menus.imperialAction =
        new QAction(vesk::ui::kit::themedIcon(QStringLiteral("square_foot")), tr("&Imperial (mi, ft)"), units);
    m_menus.metricAction = new QAction(vesk::ui::kit::themedIcon(QStringLiteral("straighten")), tr("&Metric (km, m)"), units);
    for (QAction *unit : {m_menus.imperialAction, m_menus.metricAction}) {
        unit->setCheckable(true);
        m_menus.actions.insert(unit->text(), unit);
    }
    const bool metric = QSettings().value(QStringLiteral("display/metric"), false).toBool();
    (metric ? m_menus.metricAction : m_menus.imperialAction)->setChecked(true);
    connect(m_menus.metricAction, &QAction::toggled, this, [this](bool on) {
        storeSetting(QStringLiteral("display/metric"), on);
        m_globe->setMetric(on);
        m_workbench->parts().drawing->setMetric(on);
    });
}

void MainWindow::syncToolActions(int tool)
{
    // Checked exactly when its own tool runs; the sync fires no handler.
    for (std::size_t i = 0; i < m_menus.globeToolActions.size(); ++i) {
        QAction *action = m_menus.globeToolActions[i];
        const bool blocked = action->blockSignals(true);
        action->setChecked(int(i) + 1 == tool);
        action->blockSignals(blocked);
    }
}

} // namespace vesk::app::mainwindow
