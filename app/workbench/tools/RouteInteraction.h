#pragma once

#include "app/globe/MapInteraction.h"
#include "app/workbench/tools/MapTools.h"

#include <functional>

namespace vesk::app::workbench {

// A route as the router returns it.
struct RoutedPath {
    std::vector<vesk::gis::Coord> path;
    std::optional<double> length; // metres, when the router reports one
    std::optional<double> ascent; // total climb in metres, when reported
    bool found = false;           // false: `path` is the straight line through the waypoints
};

// Plans a route through clicked waypoints with a router that follows
// trails. The router is called with two or more waypoints and answers once,
// later, on the GUI thread. Only the answer to the latest request counts;
// answers that come after the route was saved, after cancel or after the
// tool went away are dropped. Enter saves the route through `onSave`.
class RouteInteraction : public vesk::app::globe::MapInteraction {
public:
    using Reply = std::function<void(RoutedPath)>;
    using Router = std::function<void(const std::vector<vesk::gis::Coord> &, Reply)>;

    RouteInteraction(std::shared_ptr<ToolSurface> surface, Router router, std::function<void(RoutedPath)> onSave);
    ~RouteInteraction() override;

    QString hint() const override;
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    bool canUndo() const override { return !m_waypoints.empty(); }
    void undo() override;
    bool canFinish() const override { return true; }
    bool readyToFinish() const override;
    void finish() override;
    void cancel() override;

    const std::vector<vesk::gis::Coord> &waypoints() const { return m_waypoints; }
    const RoutedPath &route() const { return m_route; }

private:
    void reroute();
    void acceptRoute(int generation, RoutedPath result);
    void updateSketch();

    std::shared_ptr<ToolSurface> m_surface;
    Router m_router;
    std::function<void(RoutedPath)> m_onSave;
    std::vector<vesk::gis::Coord> m_waypoints;
    RoutedPath m_route;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_metric = true;
};

} // namespace vesk::app::workbench
