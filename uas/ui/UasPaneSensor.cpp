// Where the aircraft's camera looks: once a second, five rays cast from the
// aircraft over the terrain the main window samples for them.
#include "uas/ui/UasPane.h"

#include "base/Angles.h"
#include "geo/Geodesy.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

namespace {
constexpr std::size_t kSamplesPerRay = 160;
constexpr double kLevelRange = 8000;
constexpr double kShortestDownRange = 300;
} // namespace

void UasPane::updateSensor()
{
    if (!m_hooks.elevationAlong)
        return;
    // One query at a time, but one the terrain has not answered in time is
    // given up: its late answer is dropped and a fresh one asked.
    const qint64 nowMs = m_clock.steadyMs();
    if (m_sensorQueryBusy && nowMs - m_sensorQueryStarted < kSightGiveUpMs)
        return;
    const vesk::uas::VehicleState &vehicle = m_link->vehicle();
    if (!vehicle.latitude || !vehicle.longitude || !vehicle.altitude)
        return;
    if (!std::isfinite(*vehicle.latitude) || !std::isfinite(*vehicle.longitude) || !std::isfinite(*vehicle.altitude))
        return;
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
    const auto rays = vesk::uas::footprintRays(view);
    m_sensorAzimuth = rays[0].bearing;
    m_sensorElevation = rays[0].elevation;

    double reference = vehicle.home ? vehicle.home->altitude : view.altitude - 50;
    if (m_groundUnderAircraft)
        reference = *m_groundUnderAircraft;
    const double above = std::max(10.0, view.altitude - reference);

    std::vector<std::vector<vesk::uas::RaySample>> samples;
    samples.reserve(rays.size());
    double step = kLevelRange / kSamplesPerRay;
    for (const vesk::uas::RayDirection &ray : rays) {
        double range = kLevelRange;
        if (ray.elevation < -1)
            range =
                std::clamp(3 * above / std::sin(-ray.elevation * vesk::base::kRadiansPerDegree), kShortestDownRange, kLevelRange);
        samples.push_back(vesk::uas::raySamples(view.latitude, view.longitude, view.altitude, ray, range, kSamplesPerRay));
        step = std::min(step, range / kSamplesPerRay);
    }
    std::vector<LatLon> points;
    points.reserve(1 + rays.size() * kSamplesPerRay);
    points.emplace_back(view.latitude, view.longitude);
    for (const auto &ray : samples)
        for (const vesk::uas::RaySample &s : ray)
            points.emplace_back(s.latitude, s.longitude);
    m_sensorQueryBusy = true;
    m_sensorQueryStarted = nowMs;
    m_sightView = view;
    const quint64 id = ++m_sensorQueryId;
    QPointer<UasPane> self(this);
    m_hooks.elevationAlong(std::move(points), std::max(5.0, step),
                           [self, id, view, samples = std::move(samples)](std::vector<double> heights) {
                               if (self && self->m_sensorQueryId == id)
                                   self->sightLineArrived(view, samples, heights);
                           });
}

bool UasPane::movedSinceSight() const
{
    const vesk::uas::VehicleState &v = m_link->vehicle();
    if (!m_sightView || !v.latitude || !v.longitude || !v.altitude)
        return false;
    const vesk::uas::CameraView &s = *m_sightView;
    return *v.latitude != s.latitude || *v.longitude != s.longitude || *v.altitude != s.altitude ||
           v.heading.value_or(0) != s.heading || v.gimbalPitch.value_or(m_tiltField->value()) != s.tilt ||
           v.gimbalYaw.value_or(0) != s.gimbalYaw;
}

void UasPane::sightLineArrived(const vesk::uas::CameraView &view, const std::vector<std::vector<vesk::uas::RaySample>> &rays,
                               const std::vector<double> &heights)
{
    m_sensorQueryBusy = false;
    std::size_t total = 1;
    for (const auto &ray : rays)
        total += ray.size();
    if (heights.size() != total || rays.size() != 5)
        return;
    if (std::isfinite(heights[0]))
        m_groundUnderAircraft = heights[0];
    std::vector<LatLon> corners;
    std::optional<vesk::uas::GroundHit> centre;
    std::size_t offset = 1;
    for (std::size_t r = 0; r < rays.size(); ++r) {
        const std::vector<double> slice(heights.begin() + long(offset), heights.begin() + long(offset + rays[r].size()));
        offset += rays[r].size();
        const auto hit = vesk::uas::groundHit(view.latitude, view.longitude, rays[r], slice);
        if (r == 0) {
            centre = hit;
        } else if (hit) {
            corners.emplace_back(hit->latitude, hit->longitude);
        } else if (!rays[r].empty()) {
            corners.emplace_back(rays[r].back().latitude, rays[r].back().longitude);
        }
    }
    m_mission.setSight(std::move(corners), std::move(centre));
    if (m_mission.sensorPoint()) {
        const vesk::uas::GroundHit &hit = *m_mission.sensorPoint();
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
