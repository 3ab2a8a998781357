#pragma once

// Every kind of tool that can be running on the window's map, each started
// by its action (a measurement optionally with its first point clicked), for
// tests of what puts them away.

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/tools/MapTools.h"

#include <QAction>

#include <vector>

namespace vesk::app::test {

struct RunningMapTool {
    const char *name;
    QAction *start;
    vesk::app::globe::MapTool running;
    bool withPoint; // a measurement with one point already clicked
};

inline std::vector<RunningMapTool> runningMapTools(vesk::app::mainwindow::MainWindow &window)
{
    const auto &tools = window.menus().globeToolActions;
    return {
        {"distance", tools[0], vesk::app::globe::MapTool::Distance, false},
        {"distance with a point", tools[0], vesk::app::globe::MapTool::Distance, true},
        {"area", tools[1], vesk::app::globe::MapTool::Area, true},
        {"bearing", tools[2], vesk::app::globe::MapTool::Bearing, true},
        {"profile", tools[3], vesk::app::globe::MapTool::Profile, true},
        {"viewshed placing", tools[4], vesk::app::globe::MapTool::Viewshed, false},
        {"point info placing", tools[5], vesk::app::globe::MapTool::PointInfo, false},
        {"draw line", window.workbench()->actions().drawAction(vesk::app::workbench::DrawKind::Line),
         vesk::app::globe::MapTool::Interaction, false},
    };
}

// Starts the tool through its action, and clicks the first point of a
// measurement that should have one.
inline void startMapTool(vesk::app::globe::GlobeView &globe, const RunningMapTool &tool)
{
    tool.start->trigger();
    if (tool.withPoint)
        globe.measureFrom(tool.running == vesk::app::globe::MapTool::Distance  ? vesk::geo::MeasureMode::Distance
                          : tool.running == vesk::app::globe::MapTool::Area    ? vesk::geo::MeasureMode::Area
                          : tool.running == vesk::app::globe::MapTool::Bearing ? vesk::geo::MeasureMode::BearingLine
                                                                               : vesk::geo::MeasureMode::Profile,
                          10.0, 20.0);
}

} // namespace vesk::app::test
