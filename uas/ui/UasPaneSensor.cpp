// Where the aircraft's camera looks: five rays cast from the aircraft over the
// terrain the main window samples for them, once a second and as it moves.
#include "uas/ui/UasPane.h"

#include "base/Angles.h"
#include "geo/Geodesy.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

std::optional<vesk::uas::CameraView> UasPane::cameraNow() const
{
    const vesk::uas::VehicleState &vehicle = m_link->vehicle();
    if (!vehicle.latitude || !vehicle.longitude || !vehicle.altitude)
        return std::nullopt;
    if (!std::isfinite(*vehicle.latitude) || !std::isfinite(*vehicle.longitude) || !std::isfinite(*vehicle.altitude))
        return std::nullopt;
    vesk::uas::CameraView view;
    view.latitude = *vehicle.latitude;
    view.longitude = *vehicle.longitude;
    view.altitude = *vehicle.altitude;
    view.heading = vehicle.heading.value_or(0);
    view.tilt = vehicle.gimbalPitch.value_or(m_tiltField->value());
    view.gimbalYaw = vehicle.gimbalYaw.value_or(0);
    view.gimbalYawAbsolute = vehicle.gimbalYaw.has_value() && vehicle.gimbalYawAbsolute;
    view.hfov = m_hfovField->value();
    view.vfov = m_vfovField->value();
    return view;
}

void UasPane::updateSensor()
{
    if (!m_hooks.elevationAlong)
        return;
    const auto view = cameraNow();
    if (!view)
        return;
    const auto &home = m_link->vehicle().home;
    auto query = m_flight.sight().begin(*view, home ? std::optional<double>(home->altitude) : std::nullopt, m_clock.steadyMs());
    if (!query)
        return;
    QPointer<UasPane> self(this);
    m_hooks.elevationAlong(std::move(query->points), query->resolution, [self, id = query->id](std::vector<double> heights) {
        if (self)
            self->sightArrived(id, heights);
    });
}

void UasPane::sightArrived(quint64 id, const std::vector<double> &heights)
{
    auto sight = m_flight.sight().arrived(id, heights);
    if (!sight)
        return;
    const vesk::uas::CameraView &view = sight->view;
    m_flight.mission().setSight(std::move(sight->footprint), std::move(sight->centre));
    if (m_flight.mission().sensorPoint()) {
        const vesk::uas::GroundHit &hit = *m_flight.mission().sensorPoint();
        m_lookingAt->setText(
            tr("%1\n%2 away, %3 slant, bearing %4\nground %5 MSL")
                .arg(positionText(hit.latitude, hit.longitude), distanceText(hit.groundDistance), distanceText(hit.slantRange),
                     headingText(vesk::geo::initialBearing(view.latitude, view.longitude, hit.latitude, hit.longitude)),
                     altitudeText(hit.elevation)));
    } else {
        m_lookingAt->setText(tr("Above the horizon, or beyond the terrain that is loaded."));
    }
    updateCommands();
    drawAircraft();
    updateOverlay();
}

} // namespace vesk::uas::ui
