/*
 * Plans a route from clicked waypoints and draws it on the globe. Each change of the waypoints
 * goes through reroute, which shows straight legs at once and then asks the router for a better
 * path. Replies come through a callback and are taken only if the tool is still alive and the
 * generation number still matches. Finishing hands the route to the save callback and leaves the
 * tool ready for the next one.
 */
#include "app/workbench/tools/RouteInteraction.h"

#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"

#include <cmath>

namespace vesk::app::workbench {

// The unit setting is read through m_surface because the parameter has been moved from; the
// surface must not be null, and m_surface must be initialised before m_metric.
RouteInteraction::RouteInteraction(std::shared_ptr<ToolSurface> surface, Router router, std::function<void(RoutedPath)> onSave)
    : m_surface(std::move(surface)), m_router(std::move(router)), m_onSave(std::move(onSave)), m_metric(m_surface->metric())
{}

RouteInteraction::~RouteInteraction()
{
    *m_alive = false;
    if (m_surface)
        m_surface->setSketch(std::nullopt);
}

QString RouteInteraction::hint() const
{
    if (m_waypoints.empty())
        return QStringLiteral("Route: click waypoints to plan a route that follows trails");
    if (m_waypoints.size() == 1)
        return QStringLiteral("Route: 1 waypoint — click another to route between them");
    // Without a length from the router the path is measured; until a reply arrives that path is
    // the waypoints themselves.
    const double d = m_route.length ? *m_route.length : vesk::gis::measures::lineLength(vesk::gis::makeLine(m_route.path));
    QString text = QStringLiteral("Route: %1 waypoints, %2")
                       .arg(m_waypoints.size())
                       .arg(QString::fromStdString(vesk::geo::formatDistance(d, m_metric)));
    if (m_route.ascent)
        text += QStringLiteral(" · ↑ %1 m").arg(std::llround(*m_route.ascent));
    if (!m_route.found && m_route.path.size() > 1)
        text += QStringLiteral(" (straight — no path found)");
    text += QStringLiteral("  ·  Enter to save");
    return text;
}

void RouteInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers)
{
    if (!isFiniteGround(point))
        return;
    m_waypoints.push_back(geoPointToCoord(point));
    reroute();
}

void RouteInteraction::undo()
{
    if (m_waypoints.empty())
        return;
    m_waypoints.pop_back();
    reroute();
}

void RouteInteraction::reroute()
{
    m_route = RoutedPath{};
    m_route.path = m_waypoints;
    // Every change of the waypoints outdates the replies on their way, also
    // when too few waypoints are left to ask again.
    const int generation = ++m_generation;
    updateSketch();
    notifyChanged();
    if (m_waypoints.size() < 2 || !m_router)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The router may answer after the tool is gone, so the shared flag is checked before anything
    // touches this.
    m_router(m_waypoints, [this, generation, alive](RoutedPath result) {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        acceptRoute(generation, std::move(result));
    });
}

void RouteInteraction::acceptRoute(int generation, RoutedPath result)
{
    // If a third click raised the generation from 2 to 3, the reply to request 2 is dropped here.
    if (generation != m_generation)
        return;
    m_route = std::move(result);
    updateSketch();
    notifyChanged();
}

bool RouteInteraction::readyToFinish() const { return m_waypoints.size() >= 2 && m_route.path.size() >= 2; }

void RouteInteraction::finish()
{
    if (!readyToFinish())
        return;
    // Copied before the reset, so the save callback runs with the tool already cleared for the
    // next route.
    RoutedPath saved = m_route;
    m_waypoints.clear();
    m_route = RoutedPath{};
    // A reply still on its way belongs to the saved route, not to the next one.
    ++m_generation;
    m_surface->setSketch(std::nullopt);
    m_surface->repaint();
    if (m_onSave)
        m_onSave(std::move(saved));
    notifyChanged();
}

// Lowering the flag makes replies still on their way stop in the router callback, so none draws
// the sketch again.
void RouteInteraction::cancel()
{
    *m_alive = false;
    m_surface->setSketch(std::nullopt);
    m_surface->repaint();
}

void RouteInteraction::updateSketch()
{
    const bool detailed = m_route.path.size() >= 2;
    const auto &shown = detailed ? m_route.path : m_waypoints;
    // Dots mark waypoints, not the bends of a routed path: 3 waypoints routed over 57 points show
    // none, while the straight path of 3 points shows all three.
    bool dots = m_route.path.size() < 2 || m_route.path.size() == m_waypoints.size();
    int32_t mode = kSketchLine;
    // A single waypoint makes no line, so it is drawn as a dot.
    if (shown.size() < 2 && !m_waypoints.empty()) {
        mode = kSketchDots;
        dots = true;
    }
    if (shown.empty())
        m_surface->setSketch(std::nullopt);
    else
        m_surface->setSketch(makeSketch(mode, toGeoPoints(shown), kRouteColour, dots));
    m_surface->repaint();
}

} // namespace vesk::app::workbench
