#pragma once

// Planned routes along trails: the Route tool's router, which asks a
// BRouter server ("/brouter", profile "hiking-mountain", GeoJSON) for a path
// through the waypoints, and its save, which stores the route as a line.
// Any failure of the router gives the straight line through the waypoints.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/tools/RouteInteraction.h"
#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

// The routing service (VESK_BROUTER_URL overrides it).
QString trailRouterBase();
// The request: lonlats (6 decimals, "lon,lat" joined by "|"), profile,
// alternativeidx and format, in this order.
QUrl trailRouteUrl(const QString &base, const std::vector<vesk::gis::Coord> &waypoints);
// The route of a reply body: the first feature's coordinates when it has
// more than one (with "track-length" and "filtered ascend" when their texts
// are numbers), else the straight line through the waypoints.
RoutedPath readTrailRoute(const QByteArray &body, const std::vector<vesk::gis::Coord> &waypoints);

class TrailRoutes : public WorkbenchPart {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 20000;

    using WorkbenchPart::WorkbenchPart;

    // The Route action: the route tool on the globe, or put away.
    void routeTool(QAction *action);
    // Answers exactly once, later, on the GUI thread.
    void requestTrailRoute(const std::vector<vesk::gis::Coord> &waypoints, std::function<void(RoutedPath)> answer);
    void finishPlannedRoute(const RoutedPath &route);

private:
};

} // namespace vesk::app::workbench
