// The workbench's own-location, waypoint and outside-source members: each a
// call into the part that owns the work (OwnLocation, WaypointDialogs,
// SourceImports, WindTools, TrailRoutes, TracksAndPhotos).
#include "app/workbench/GisWorkbench.h"

#include "app/workbench/OwnLocation.h"
#include "app/workbench/SourceImports.h"
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/TracksAndPhotos.h"
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/WindTools.h"

namespace vesk::app::workbench {

void GisWorkbench::connectReceiver(vesk::gnss::GnssLink *link, vesk::gnss::SystemLocation *system)
{
    m_field.ownLocation->connectReceiver(link, system);
}

bool GisWorkbench::receiverHasFix() const { return m_field.ownLocation->receiverHasFix(); }

std::optional<std::pair<double, double>> GisWorkbench::currentLocation(qint64 maxAgeMs) const
{
    return m_field.ownLocation->currentLocation(maxAgeMs);
}

std::optional<std::pair<double, double>> GisWorkbench::systemLocation(qint64 maxAgeMs) const
{
    return m_field.ownLocation->systemLocation(maxAgeMs);
}

bool GisWorkbench::usesManualLocation() const { return m_field.ownLocation->usesManualLocation(); }

std::optional<std::pair<double, double>> GisWorkbench::manualLocation() const
{
    return m_field.ownLocation->manualLocation();
}

void GisWorkbench::setManualLocation(std::optional<std::pair<double, double>> location)
{
    m_field.ownLocation->setManualLocation(location);
}

void GisWorkbench::pickManualLocation() { m_field.ownLocation->pickManualLocation(); }
void GisWorkbench::showGpsActionsMenu(const QPoint &globalAnchor) { m_field.ownLocation->showGpsActionsMenu(globalAnchor); }
void GisWorkbench::enterManualLocation() { m_field.ownLocation->enterManualLocation(); }
void GisWorkbench::showMyLocation() { m_field.ownLocation->showMyLocation(); }
void GisWorkbench::dropGpsMarker() { m_field.ownLocation->dropGpsMarker(); }
void GisWorkbench::headingLine() { m_field.ownLocation->headingLine(); }
void GisWorkbench::bearingAndDistance(const vesk::gis::Coord &start) { m_field.waypointDialogs->bearingAndDistance(start); }
void GisWorkbench::averagedWaypoint() { m_field.waypointDialogs->averagedWaypoint(); }
void GisWorkbench::addWfsLayer() { m_field.sourceImports->addWfsLayer(); }
bool GisWorkbench::addImagerySource(const QString &id) { return m_field.sourceImports->addImagerySource(id); }
void GisWorkbench::toggleWindPlot(bool on) { m_field.windTools->toggleWindPlot(on); }
void GisWorkbench::requestWindPlot() { m_field.windTools->requestWindPlot(); }
void GisWorkbench::requestScentCone(const vesk::gis::Coord &point) { m_field.windTools->requestScentCone(point); }
void GisWorkbench::requestTrailRoute(const std::vector<vesk::gis::Coord> &waypoints,
                                     std::function<void(RoutedPath)> answer)
{
    m_field.trailRoutes->requestTrailRoute(waypoints, std::move(answer));
}
void GisWorkbench::finishPlannedRoute(const RoutedPath &route) { m_field.trailRoutes->finishPlannedRoute(route); }
void GisWorkbench::setTrackRecording(bool on) { m_field.tracksAndPhotos->setTrackRecording(on); }
void GisWorkbench::recordTrackPoint() { m_field.tracksAndPhotos->recordTrackPoint(); }
std::optional<std::pair<double, double>> GisWorkbench::trackPosition() const
{
    return m_field.tracksAndPhotos->trackPosition();
}
void GisWorkbench::addPhotoWaypoints() { m_field.tracksAndPhotos->addPhotoWaypoints(); }

} // namespace vesk::app::workbench
