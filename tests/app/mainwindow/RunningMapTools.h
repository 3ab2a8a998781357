#pragma once

// Every kind of tool that can be running on the window's map, each started
// by its action (a measurement optionally with its first point clicked), for
// tests of what puts them away.

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/tools/MapTools.h"

#include <QAction>

#include <vector>

namespace vesk::app::test {

struct RunningMapTool {
    const char *name;
    QAction *start;
    MapTool running;
    bool withPoint; // a measurement with one point already clicked
};

inline std::vector<RunningMapTool> runningMapTools(MainWindow &window)
{
    const auto &tools = window.globeToolActions();
    return {
        {"distance", tools[0], MapTool::Distance, false},
        {"distance with a point", tools[0], MapTool::Distance, true},
        {"area", tools[1], MapTool::Area, true},
        {"bearing", tools[2], MapTool::Bearing, true},
        {"profile", tools[3], MapTool::Profile, true},
        {"viewshed placing", tools[4], MapTool::Viewshed, false},
        {"point info placing", tools[5], MapTool::PointInfo, false},
        {"draw line", window.workbench()->drawAction(DrawKind::Line), MapTool::Interaction, false},
    };
}

// Starts the tool through its action, and clicks the first point of a
// measurement that should have one.
inline void startMapTool(vesk::app::globe::GlobeView &globe, const RunningMapTool &tool)
{
    tool.start->trigger();
    if (tool.withPoint)
        globe.measureFrom(tool.running == MapTool::Distance  ? vesk::geo::MeasureMode::Distance
                          : tool.running == MapTool::Area    ? vesk::geo::MeasureMode::Area
                          : tool.running == MapTool::Bearing ? vesk::geo::MeasureMode::BearingLine
                                                             : vesk::geo::MeasureMode::Profile,
                          10.0, 20.0);
}

} // namespace vesk::app::test
