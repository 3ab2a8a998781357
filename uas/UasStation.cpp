/*
 * Connects the aircraft link to the flight's state and to the views. Link signals come in through
 * private handlers, which update UasFlight first and then emit, so a view that reads the flight in
 * its slot finds the new state. Two repeating timers only signal that a ground query or a share is
 * due; the listener then calls beginSight() or share(). A third, single-shot timer gathers status
 * texts into batches.
 */
#include "uas/UasStation.h"

#include "links/cot/CotWriter.h"
#include "uas/UasShare.h"

#include <QSettings>
#include <QUuid>

#include <cmath>

namespace vesk::uas {

UasStation::UasStation(Services services, QObject *parent)
    : QObject(parent), m_clock(services.clock ? *services.clock : vesk::base::systemClock()),
      m_shareCot(std::move(services.shareCot)), m_link(new MavLink(m_clock, this))
{
    m_sensorTimer.setInterval(sensorMs);
    m_shareTimer.setInterval(shareMs);
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(statusTextMs);
    connect(&m_sensorTimer, &QTimer::timeout, this, &UasStation::sensorDue);
    connect(&m_shareTimer, &QTimer::timeout, this, &UasStation::shareDue);
    connect(&m_statusTimer, &QTimer::timeout, this, &UasStation::takeStatusTexts);
    connect(m_link, &MavLink::stateChanged, this, &UasStation::updateLinkState);
    connect(m_link, &MavLink::telemetry, this, &UasStation::onTelemetry);
    connect(m_link, &MavLink::statusText, this, &UasStation::onStatusText);
}

UasStation::~UasStation()
{
    // The link closes as it goes; nobody here hears it any more.
    disconnect(m_link, nullptr, this, nullptr);
}

std::optional<CameraView> UasStation::cameraNow() const
{
    const VehicleState &vehicle = m_link->vehicle();
    if (!vehicle.latitude || !vehicle.longitude || !vehicle.altitude)
        return std::nullopt;
    // A reported value can still be NaN or infinite, which would spoil the footprint calculation.
    if (!std::isfinite(*vehicle.latitude) || !std::isfinite(*vehicle.longitude) || !std::isfinite(*vehicle.altitude))
        return std::nullopt;
    CameraView view;
    view.latitude = *vehicle.latitude;
    view.longitude = *vehicle.longitude;
    view.altitude = *vehicle.altitude;
    view.heading = vehicle.heading.value_or(0);
    // A reported gimbal pitch wins over the tilt from the settings.
    view.tilt = vehicle.gimbalPitch.value_or(m_camera.tilt);
    view.gimbalYaw = vehicle.gimbalYaw.value_or(0);
    // The flag counts only with a reported yaw; otherwise the substitute 0 would be taken as a
    // compass bearing instead of straight ahead.
    view.gimbalYawAbsolute = vehicle.gimbalYaw.has_value() && vehicle.gimbalYawAbsolute;
    view.hfov = m_camera.hfov;
    view.vfov = m_camera.vfov;
    return view;
}

std::optional<SightQueries::Query> UasStation::beginSight()
{
    const auto view = cameraNow();
    if (!view)
        return std::nullopt;
    // Steady time paces the queries, so setting the wall clock does not disturb them.
    const auto &home = m_link->vehicle().home;
    return m_flight.sight().begin(*view, home ? std::optional<double>(home->altitude) : std::nullopt, m_clock.steadyMs());
}

std::optional<CameraView> UasStation::sightArrived(uint64_t id, const std::vector<double> &heights)
{
    // An answer that is not accepted leaves the mission's footprint and sensor point untouched.
    auto sight = m_flight.sight().arrived(id, heights);
    if (!sight)
        return std::nullopt;
    m_flight.mission().setSight(std::move(sight->footprint), std::move(sight->centre));
    return sight->view;
}

std::string UasStation::aircraftUid() const
{
    QSettings settings;
    QString station = settings.value(QStringLiteral("uas/uid")).toString();
    // First use stores eight characters of a random UUID, so later runs keep the same station id.
    // With station 1a2b3c4d and system 1 the uid is VESK-UAS-1a2b3c4d-1.
    if (station.isEmpty()) {
        station = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        settings.setValue(QStringLiteral("uas/uid"), station);
    }
    return aircraftCotUid(station.toStdString(), m_link->vehicle().sysId);
}

std::optional<bool> UasStation::share(const std::string &callsign, const std::string &videoUrl)
{
    const VehicleState &v = m_link->vehicle();
    if (!m_shareCot || !v.latitude || !v.longitude)
        return std::nullopt;
    // With the last telemetry at 10,000 ms and the clock at 25,000, a lost link's events carry
    // 10,000 and are already past their 10 s stale time.
    const int64_t time = m_flight.shareTime(m_link->state() == MavLink::Lost, m_clock.wallMs());
    AircraftShare share;
    share.uid = aircraftUid();
    share.callsign = callsign;
    share.videoUrl = videoUrl;
    share.sensorAzimuth = m_flight.sight().azimuth();
    share.sensorElevation = m_flight.sight().elevation();
    share.hfov = m_camera.hfov;
    share.vfov = m_camera.vfov;
    share.sensorPoint = m_flight.mission().sensorPoint();
    bool ok = m_shareCot(aircraftEvent(v, share, time));
    // The call stands before the "or", so the sensor point is sent even when the aircraft's event
    // was taken.
    if (m_flight.mission().sensorPoint())
        ok = m_shareCot(sensorPointEvent(v, share, time)) || ok;
    // One accepted event is enough to need removal later. A failed share leaves an earlier uid in
    // place, so that one can still be taken back.
    if (ok)
        m_flight.shared(share.uid);
    return ok;
}

void UasStation::stopSharing()
{
    // Both checks come before unshare(): it empties the stored uid, which would be lost without a
    // way to send, and its result is dereferenced unchecked.
    if (!m_flight.isShared() || !m_shareCot)
        return;
    const int64_t time = m_clock.wallMs();
    const std::string uid = *m_flight.unshare();
    // Both removals go out whether or not a sensor point was shared, stamped with the present time
    // even on a lost link.
    m_shareCot(vesk::links::cot::writeDelete(uid, time, {}));
    m_shareCot(vesk::links::cot::writeDelete(uid + ".SPI1", time, {}));
}

void UasStation::updateLinkState()
{
    const int state = m_link->state();
    const int previous = m_flight.linkStateChanged(state);
    // A lost link matches neither branch, so running timers go on and shares continue with the old
    // telemetry time.
    if (state == MavLink::Closed) {
        m_sensorTimer.stop();
        m_shareTimer.stop();
        m_flight.mission().clearSight();
    } else if (state == MavLink::Connected) {
        // Heard anew: the link reads back the route the aircraft holds.
        m_flight.mission().checkStarted();
        // Starting a running timer begins its interval anew, so calling this again while connected
        // delays the next tick.
        m_sensorTimer.start();
        m_shareTimer.start();
    }
    emit linkStateChanged(state, previous);
}

void UasStation::onTelemetry()
{
    const VehicleState &vehicle = m_link->vehicle();
    std::optional<std::pair<double, double>> position;
    if (vehicle.latitude && vehicle.longitude)
        position.emplace(*vehicle.latitude, *vehicle.longitude);
    m_flight.telemetry(m_clock.wallMs(), vehicle.sysId, position);
    // A moving aircraft's footprint is worked out again as soon as a query
    // may go; the sensor timer's tick stays for a still one.
    bool sightDue = false;
    // The running timer stands for a connected aircraft; without it, or without a known camera, no
    // query is asked for.
    if (m_sensorTimer.isActive())
        if (const auto view = cameraNow())
            sightDue = m_flight.sight().due(*view, m_clock.steadyMs());
    emit telemetryArrived(sightDue);
}

void UasStation::onStatusText(int severity, const QString &text)
{
    // A flood of texts costs one record each here; the views hear of them
    // a few times a second, within the feed's bounds.
    m_flight.statusTexts().add(severity, text.toStdString(), m_clock.wallMs());
    // Started only when idle, since restarting at each text would let a steady flood put off the
    // batch forever. The interval is given again because takeStatusTexts() may have left it at
    // heldTextMs.
    if (!m_statusTimer.isActive())
        m_statusTimer.start(statusTextMs);
}

void UasStation::takeStatusTexts()
{
    // Taking empties the feed's pending texts, so this output is the one chance to show them. The
    // time comes from the same wall clock as in onStatusText(), which keeps the feed's time limits
    // consistent.
    const StatusTextFeed::Output out = m_flight.statusTexts().take(m_clock.wallMs());
    emit statusTexts(out);
    // Urgent texts held back by the notification gap are shown when it ends.
    if (m_flight.statusTexts().hasPending() && !m_statusTimer.isActive())
        m_statusTimer.start(heldTextMs);
}

} // namespace vesk::uas
