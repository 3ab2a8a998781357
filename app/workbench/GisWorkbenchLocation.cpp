// The workbench's own-location, waypoint and outside-source members: each a
// call into the part that owns the work (OwnLocation, WaypointDialogs,
// SourceImports, WindTools, TrailRoutes, TracksAndPhotos).
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"

#include "app/workbench/OwnLocation.h"
#include "app/workbench/SourceImports.h"
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/TracksAndPhotos.h"
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/WindTools.h"

namespace vesk::app::workbench {

// Gives callers one object to talk to for position, waypoints, wind, routes, tracks and outside
// sources, while the state stays in the parts. Each call follows a part pointer from the record
// directly, so the parts must be set before any of these members is used. Answers come back as the
// part gave them, with no check or conversion here.
void GisWorkbench::connectReceiver(vesk::gnss::GnssLink *link, vesk::gnss::SystemLocation *system)
{
    m_ctx->parts.ownLocation->connectReceiver(link, system);
}

bool GisWorkbench::receiverHasFix() const { return m_ctx->parts.ownLocation->receiverHasFix(); }

// The age limit is in milliseconds and is applied by the part, not here. The result is optional,
// so callers must test it before reading the pair.
std::optional<std::pair<double, double>> GisWorkbench::currentLocation(qint64 maxAgeMs) const
{
    return m_ctx->parts.ownLocation->currentLocation(maxAgeMs);
}

// Takes the same kind of limit as currentLocation but asks the part for the system's location in
// particular.
std::optional<std::pair<double, double>> GisWorkbench::systemLocation(qint64 maxAgeMs) const
{
    return m_ctx->parts.ownLocation->systemLocation(maxAgeMs);
}

bool GisWorkbench::usesManualLocation() const { return m_ctx->parts.ownLocation->usesManualLocation(); }

// The optional is passed on even when empty, so the part, not this call, decides what an empty
// location means.
void GisWorkbench::setManualLocation(std::optional<std::pair<double, double>> location)
{
    m_ctx->parts.ownLocation->setManualLocation(location);
}

void GisWorkbench::pickManualLocation() { m_ctx->parts.ownLocation->pickManualLocation(); }
void GisWorkbench::showGpsActionsMenu(const QPoint &globalAnchor) { m_ctx->parts.ownLocation->showGpsActionsMenu(globalAnchor); }
void GisWorkbench::enterManualLocation() { m_ctx->parts.ownLocation->enterManualLocation(); }
void GisWorkbench::showMyLocation() { m_ctx->parts.ownLocation->showMyLocation(); }
void GisWorkbench::dropGpsMarker() { m_ctx->parts.ownLocation->dropGpsMarker(); }
void GisWorkbench::headingLine() { m_ctx->parts.ownLocation->headingLine(); }
void GisWorkbench::bearingAndDistance(const vesk::gis::Coord &start) { m_ctx->parts.waypointDialogs->bearingAndDistance(start); }
void GisWorkbench::averagedWaypoint() { m_ctx->parts.waypointDialogs->averagedWaypoint(); }
void GisWorkbench::addWfsLayer() { m_ctx->parts.sourceImports->addWfsLayer(); }
bool GisWorkbench::addImagerySource(const QString &id) { return m_ctx->parts.sourceImports->addImagerySource(id); }
void GisWorkbench::toggleWindPlot(bool on) { m_ctx->parts.windTools->toggleWindPlot(on); }
void GisWorkbench::requestWindPlot() { m_ctx->parts.windTools->requestWindPlot(); }
void GisWorkbench::requestScentCone(const vesk::gis::Coord &point) { m_ctx->parts.windTools->requestScentCone(point); }
// The route arrives through the callback, not as a return value. The callback is moved on, since
// it may hold captured state that is costly to copy.
void GisWorkbench::requestTrailRoute(const std::vector<vesk::gis::Coord> &waypoints, std::function<void(RoutedPath)> answer)
{
    m_ctx->parts.trailRoutes->requestTrailRoute(waypoints, std::move(answer));
}
// Takes the same RoutedPath type that requestTrailRoute hands to its callback.
void GisWorkbench::finishPlannedRoute(const RoutedPath &route) { m_ctx->parts.trailRoutes->finishPlannedRoute(route); }
void GisWorkbench::setTrackRecording(bool on) { m_ctx->parts.tracksAndPhotos->setTrackRecording(on); }
void GisWorkbench::recordTrackPoint() { m_ctx->parts.tracksAndPhotos->recordTrackPoint(); }
// Also optional: the caller has to handle the case of no position.
std::optional<std::pair<double, double>> GisWorkbench::trackPosition() const
{
    return m_ctx->parts.tracksAndPhotos->trackPosition();
}
void GisWorkbench::addPhotoWaypoints() { m_ctx->parts.tracksAndPhotos->addPhotoWaypoints(); }

} // namespace vesk::app::workbench
