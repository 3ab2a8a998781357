#pragma once

// The callbacks through which the server pane and the map-related server
// pages reach the rest of the window: the globe camera, the GIS document,
// the live line layers, the team pane's live link and the status bar, and
// the dialogs every page asks the user through. The window sets every
// callback, so callers call them without testing; each runs synchronously on
// the GUI thread and reports no failure. Empty dialog members are the real
// dialogs.

#include "app/server/ui/ServerDialogs.h"
#include "plugins/PluginHostHooks.h" // LiveLine

#include <QString>

#include <functional>
#include <vector>

namespace vesk::app::server::ui {

struct ServerHooks {
    // The camera target moves there; heading and pitch stay; range at most 15 km.
    std::function<void(double lat, double lon)> goTo;
    // An ordinary XYZ tile layer on top of the document, made the active layer.
    std::function<void(const QString &name, const QString &urlTemplate, int maxZoom)> addTileLayer;
    // The live line layer "Server Tracks" shows exactly these lines; none removes it.
    std::function<void(const std::vector<vesk::gis::document::LiveLine> &lines)> showTracks;
    // The team pane's link is connected on the signed-in server's entry.
    std::function<bool()> liveLinkConnected;
    // Join the signed-in server's live link now, or at its next hand-over.
    std::function<void()> joinLiveLink;
    std::function<void(const QString &text)> setStatus;
    ServerDialogs dialogs;
};

} // namespace vesk::app::server::ui
