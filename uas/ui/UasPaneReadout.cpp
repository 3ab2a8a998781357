// The UAS pane's flight read-out and the telemetry lines over the video.
#include "uas/ui/UasPane.h"

#include "geo/CoordinateFormat.h"
#include "uas/FlightTrack.h"
#include "geo/Geodesy.h"
#include "uas/VehicleNames.h"
#include "uas/ui/UasTexts.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

namespace {

const QString kDash = QStringLiteral("\u2014");

// Uses the C locale, so 12.34 reads "12.3" with a decimal point whatever the system language.
QString fixed1(double value) { return QLocale::c().toString(value, 'f', 1); }

// A reported value is shown only when it is a finite number.
bool known(const std::optional<double> &value) { return value && std::isfinite(*value); }

} // namespace

// The two parts run at separate rates: the read-out is held back by its own gap, while the sensor
// update follows the caller's flag.
void UasPane::onTelemetry(bool sightDue)
{
    scheduleReadout();
    if (sightDue)
        updateSensor();
}

// Limits how often the labels are redrawn. If the gap has passed the redraw is immediate, else the
// timer waits out the remainder: with a gap of 200 ms and a last redraw 80 ms ago, it waits 120
// ms. Calls made while the timer runs are absorbed by it.
void UasPane::scheduleReadout()
{
    if (m_readoutTimer.isActive())
        return;
    const qint64 since = m_station->clock().steadyMs() - m_lastReadoutMs;
    if (since >= kReadoutGapMs)
        refreshReadout();
    else
        m_readoutTimer.start(int(kReadoutGapMs - since));
}

// Applies the link's lost limit to the vehicle state as of now. The overlay works from this copy,
// while the read-out shows last reported values with their age.
vesk::uas::VehicleState UasPane::currentVehicle() const
{
    return m_station->link().vehicle().current(m_station->link().wallTime(), m_station->link().timings().lostAfterMs);
}

void UasPane::refreshReadout()
{
    // Any redraw counts, including one made directly on a link change: a pending one is cancelled
    // and the next gap is measured from here.
    m_readoutTimer.stop();
    m_lastReadoutMs = m_station->clock().steadyMs();
    const int state = m_station->link().state();
    // These labels are reset together when there is no aircraft. A label added to the read-out
    // belongs here as well, or its old text would stay after the link closes.
    QLabel *const values[] = {m_aircraftValue, m_modeValue, m_stateValue, m_altitudeValue,   m_speedValue,   m_headingValue,
                              m_batteryValue,  m_gpsValue,  m_homeValue,  m_flightTimeValue, m_positionValue};
    // Lost goes on to the full read-out, so the last known values remain visible after contact
    // breaks.
    if (state != vesk::uas::MavLink::Connected && state != vesk::uas::MavLink::Lost) {
        for (QLabel *label : values)
            label->setText(kDash);
        // Cleared before updateCommands, which disables the mode button when the list is empty.
        m_flightModeChoice->clear();
        updateCommands();
        drawAircraft();
        return;
    }
    // Values are shown as last reported; one the aircraft stopped reporting
    // for longer than the link's lost limit says how old it is.
    const vesk::uas::VehicleState &v = m_station->link().vehicle();
    const qint64 wall = m_station->link().wallTime();
    // Gives an age only when it matters. A negative stamp or an age within the limit gives
    // nothing: with a limit of 5000, an age of 5000 is still fresh and one of 7200 returns 7200.
    const auto staleFor = [&](int64_t stamp) -> std::optional<qint64> {
        if (stamp < 0 || wall - stamp <= m_station->link().timings().lostAfterMs)
            return std::nullopt;
        return wall - stamp;
    };
    // A stale value's age, on a line of its own or after " · ".
    const auto aged = [&](QString text, int64_t stamp, bool ownLine) {
        if (const auto age = staleFor(stamp))
            text += (ownLine ? QStringLiteral("\n") : QStringLiteral(" \u00b7 ")) + uasLastSeenText(*age);
        return text;
    };
    // Only the landed state is taken from this age-limited copy; the other values below come from
    // the last report.
    const vesk::uas::VehicleState landedNow = v.current(wall, m_station->link().timings().lostAfterMs);
    m_aircraftValue->setText(QStringLiteral("%1 %2 \u00b7 system %3")
                                 .arg(QString::fromStdString(vesk::uas::autopilotName(v.autopilot)),
                                      QString::fromStdString(vesk::uas::vehicleTypeName(v.vehicleKind)))
                                 .arg(v.sysId));
    m_modeValue->setText(QString::fromStdString(v.modeName));

    QString stateText = v.armed ? tr("Armed") : tr("Disarmed");
    const QString landed = QString::fromStdString(vesk::uas::landedStateName(landedNow.landedState));
    if (!landed.isEmpty())
        stateText += QStringLiteral(" \u00b7 ") + landed;
    if (state == vesk::uas::MavLink::Lost)
        stateText += tr(" \u00b7 LINK LOST");
    m_stateValue->setText(stateText);

    // Up to three lines, each shown only if its own value is known. Height above ground is
    // altitude minus terrain height: 520 over ground at 410 gives 110. All share the position
    // stamp for their age.
    QStringList altitude;
    if (known(v.relativeAltitude))
        altitude << tr("%1 above launch").arg(altitudeText(*v.relativeAltitude));
    if (known(v.altitude) && m_station->flight().sight().groundUnderAircraft())
        altitude << tr("%1 above ground").arg(altitudeText(*v.altitude - *m_station->flight().sight().groundUnderAircraft()));
    if (known(v.altitude))
        altitude << tr("%1 MSL").arg(altitudeText(*v.altitude));
    m_altitudeValue->setText(altitude.isEmpty() ? kDash : aged(altitude.join(QLatin1Char('\n')), v.ages.position, true));

    QStringList speed;
    if (known(v.groundSpeed))
        speed << tr("%1 ground").arg(speedText(*v.groundSpeed));
    // Airspeed is left out for vehicles that hover, even if they report it.
    if (known(v.airspeed) && !vesk::uas::vehicleHovers(v.vehicleKind))
        speed << tr("%1 air").arg(speedText(*v.airspeed));
    // Only the plus sign is added here, zero included; a negative rate gets its sign from the
    // number's own formatting.
    if (known(v.climbRate))
        speed << tr("%1%2 climb").arg(*v.climbRate >= 0 ? QStringLiteral("+") : QString(), speedText(*v.climbRate));
    // The values come under two stamps, and the newer one decides. The text is therefore marked
    // old only when both speed and position have gone stale.
    m_speedValue->setText(speed.isEmpty() ? kDash
                                          : aged(speed.join(QLatin1Char('\n')), std::max(v.ages.speed, v.ages.position), true));

    m_headingValue->setText(known(v.heading) ? aged(headingText(*v.heading), v.ages.heading, false) : kDash);

    QStringList battery;
    // The second percent sign has no digit after it, so arg leaves it in place and 87 becomes
    // "87%".
    if (v.batteryRemaining)
        battery << QStringLiteral("%1%").arg(*v.batteryRemaining);
    if (known(v.batteryVoltage))
        battery << QStringLiteral("%1 V").arg(fixed1(*v.batteryVoltage));
    if (known(v.batteryCurrent))
        battery << QStringLiteral("%1 A").arg(fixed1(*v.batteryCurrent));
    m_batteryValue->setText(battery.isEmpty() ? kDash : aged(battery.join(QStringLiteral(" \u00b7 ")), v.ages.battery, false));

    QString gps = QString::fromStdString(vesk::uas::gpsFixName(uint8_t(v.gpsFix)));
    if (v.satellites)
        gps += tr(" \u00b7 %1 satellites").arg(*v.satellites);
    if (known(v.hdop))
        gps += tr(" \u00b7 HDOP %1").arg(fixed1(*v.hdop));
    m_gpsValue->setText(aged(gps, v.ages.gps, false));

    const bool position = known(v.latitude) && known(v.longitude);
    // Distance and bearing run from the aircraft to home, so the argument order matters for the
    // bearing. Without a position only the fact that home is set can be shown.
    if (v.home && position)
        m_homeValue->setText(
            aged(tr("%1 at %2")
                     .arg(distanceText(vesk::geo::greatCircleMetres(*v.latitude, *v.longitude, v.home->latitude,
                                                                    v.home->longitude, vesk::geo::kMeanEarthRadiusMetres)),
                          headingText(vesk::geo::initialBearing(*v.latitude, *v.longitude, v.home->latitude, v.home->longitude))),
                 v.ages.position, false));
    else
        m_homeValue->setText(v.home ? tr("Set") : tr("Not set"));

    // Flight time is the difference of two wall-clock times in milliseconds. The floor of 0 covers
    // a clock that is behind the arming time.
    if (v.armedSince)
        m_flightTimeValue->setText(uasFlightTimeText(std::max<qint64>(0, now().toMSecsSinceEpoch() - *v.armedSince)));
    else
        m_flightTimeValue->setText(kDash);

    m_positionValue->setText(position ? aged(positionText(*v.latitude, *v.longitude), v.ages.position, true)
                                      : tr("No position yet"));

    QStringList modes;
    for (const std::string &name : vesk::uas::flightModeChoices(v.autopilot, v.vehicleKind))
        modes << QString::fromStdString(name);
    QStringList current;
    for (int i = 0; i < m_flightModeChoice->count(); ++i)
        current << m_flightModeChoice->itemText(i);
    // The list is rebuilt only when the modes differ. Doing so on each redraw would disturb an
    // operator who is choosing from it.
    if (modes != current) {
        // Clearing drops the selection, so its text is kept first, or the aircraft's own mode if
        // nothing was selected. If that text is not in the new list, the combo box stays on its
        // first entry.
        QString remembered = m_flightModeChoice->currentText();
        if (remembered.isEmpty())
            remembered = QString::fromStdString(v.modeName);
        m_flightModeChoice->clear();
        m_flightModeChoice->addItems(modes);
        const int index = m_flightModeChoice->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_flightModeChoice->setCurrentIndex(index);
    }
    m_armButton->setText(v.armed ? tr("Disarm") : tr("Arm"));
    // Must follow the mode list, since the mode button's state depends on the number of entries.
    updateCommands();
    drawAircraft();
    updateOverlay();
}

// Builds the two text blocks over the video and emits them. With the link closed both are empty,
// which leaves receivers with no lines to show.
void UasPane::updateOverlay()
{
    const int state = m_station->link().state();
    QStringList topLeft, bottomLeft;
    if (state == vesk::uas::MavLink::Closed) {
        emit overlayChanged(topLeft, bottomLeft);
        return;
    }
    const vesk::uas::VehicleState v = currentVehicle();
    QString first =
        QStringLiteral("%1  %2  %3")
            .arg(callsign(), QString::fromStdString(v.modeName), v.armed ? QStringLiteral("ARMED") : QStringLiteral("DISARMED"));
    if (state == vesk::uas::MavLink::Lost)
        first += QStringLiteral("  LINK LOST");
    topLeft << first;
    QStringList parts;
    // One height only, unlike the read-out: above ground when the terrain height is known, else
    // relative to launch. The label says which, AGL or REL.
    if (known(v.altitude) && m_station->flight().sight().groundUnderAircraft())
        parts << QStringLiteral("ALT %1 AGL").arg(altitudeText(*v.altitude - *m_station->flight().sight().groundUnderAircraft()));
    else if (known(v.relativeAltitude))
        parts << QStringLiteral("ALT %1 REL").arg(altitudeText(*v.relativeAltitude));
    if (known(v.groundSpeed))
        parts << QStringLiteral("GS %1").arg(speedText(*v.groundSpeed));
    if (known(v.heading))
        parts << QStringLiteral("HDG %1").arg(headingText(*v.heading));
    if (v.batteryRemaining)
        parts << QStringLiteral("BAT %1%").arg(*v.batteryRemaining);
    if (!parts.isEmpty())
        topLeft << parts.join(QStringLiteral("  "));
    // The aircraft's own position is required too, because the bearing to the sensor point is
    // worked out from it.
    if (m_station->flight().mission().sensorPoint() && known(v.latitude) && known(v.longitude)) {
        const vesk::uas::GroundHit &hit = *m_station->flight().mission().sensorPoint();
        // The C locale keeps the coordinates in one form everywhere, with five decimals: 47.5
        // reads "47.50000".
        const QLocale c = QLocale::c();
        bottomLeft << QStringLiteral("SPI %1  %2, %3")
                          .arg(QString::fromStdString(vesk::geo::formatMgrs(hit.latitude, hit.longitude)),
                               c.toString(hit.latitude, 'f', 5), c.toString(hit.longitude, 'f', 5));
        // Slant range and elevation are stored with the point, while the bearing is computed here
        // from the aircraft's position.
        bottomLeft << QStringLiteral("SLANT %1  BRG %2  ELEV %3 MSL")
                          .arg(distanceText(hit.slantRange),
                               headingText(vesk::geo::initialBearing(*v.latitude, *v.longitude, hit.latitude, hit.longitude)),
                               altitudeText(hit.elevation));
    }
    emit overlayChanged(topLeft, bottomLeft);
}

} // namespace vesk::uas::ui
