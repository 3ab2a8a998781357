#pragma once

// The workbench's parts, as its callers reach them.

#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

// The parts the workbench is made of, made in its constructor and never
// null after it; all but the live layers are its Qt children, and the live
// layers go with it.
struct WorkbenchParts {
    // The panes: made where the window places them, shown by name, and the
    // identify pane's click tool.
    WorkbenchPaneControl *paneControl = nullptr;
    // Project and session files, the project path and the session write.
    WorkbenchProjectFiles *projectFiles = nullptr;
    // Drawing, the map tools, their units and surface, the analysis
    // graphics, the draw colour and its palette.
    WorkbenchDrawing *drawing = nullptr;
    // Layer styling, the legend and its action, the layer menu, the ribbon.
    WorkbenchStyling *styling = nullptr;
    // Web data, map services, place search, the network and its limits.
    WorkbenchWeb *web = nullptr;
    // Results, calculated fields, exports, the map image, the print layout,
    // the tools pane and data coming in.
    WorkbenchResults *results = nullptr;
    // The field draw tools and actions, the field-tool layers, new layers,
    // search periods and the ICS 204 list; its actions are made by the
    // workbench's buildActions.
    FieldTools *fieldTools = nullptr;
    // The user's own location: receiver fix, then the location set by hand,
    // then the system's; and the actions around it.
    OwnLocation *ownLocation = nullptr;
    // The bearing line and the averaged waypoint.
    WaypointDialogs *waypointDialogs = nullptr;
    // WFS layers and imagery catalogue sources.
    SourceImports *sourceImports = nullptr;
    // The wind plot and the scent cone.
    WindTools *windTools = nullptr;
    // The Route tool's router and save.
    TrailRoutes *trailRoutes = nullptr;
    // Track recording and photo waypoints.
    TracksAndPhotos *tracksAndPhotos = nullptr;
    // The live layers, filled by name by the links, panes and plugins.
    LiveLayers *liveLayers = nullptr;
};

} // namespace vesk::app::workbench
