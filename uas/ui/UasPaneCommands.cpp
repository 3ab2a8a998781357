// The UAS pane's flight commands: the one path by which they leave, their
// confirmations, map picks and which of them the aircraft can take now.
#include "uas/ui/UasPane.h"

#include "uas/VehicleCommands.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cmath>

namespace vesk::uas::ui {

// Every flight command in the pane ends here. A command is refused for one of two reasons, each
// with its own status text: the link is not connected, or the builder returned an empty list.
// Otherwise the name is shown with an ellipsis, logged, and handed to the link together with the
// messages.
void UasPane::sendCommand(std::vector<vesk::uas::MavlinkOutMessage> commands, const QString &what)
{
    // Only Connected passes, so a command given while the link is Lost is refused rather than
    // queued.
    if (m_station->link().state() != vesk::uas::MavLink::Connected) {
        m_statusLine->setText(tr("%1: the aircraft is not connected.").arg(what));
        return;
    }
    if (commands.empty()) {
        m_statusLine->setText(tr("%1: this aircraft has no command for that.").arg(what));
        return;
    }
    m_statusLine->setText(QStringLiteral("%1\u2026").arg(what));
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("UAS %1").arg(what));
    // The pending text is set before this call, so a result reported during it replaces the
    // ellipsis instead of being overwritten by it.
    m_station->link().sendCommands(std::move(commands), what);
}

// Success goes to the status line and the status hook. Failure is also logged, with its detail,
// because the log so far holds only the line sendCommand wrote at the start.
void UasPane::onCommandFinished(const QString &what, bool ok, const QString &detail)
{
    // The two-argument form of arg fills both places in one pass, so a percent marker inside the
    // command name is not taken for a place to fill.
    const QString text = ok ? tr("%1: done.").arg(what) : QStringLiteral("%1: %2").arg(what, detail);
    m_statusLine->setText(text);
    if (m_hooks.setStatus)
        m_hooks.setStatus(QStringLiteral("UAS %1").arg(text));
    if (!ok && m_hooks.log)
        m_hooks.log(QStringLiteral("UAS %1").arg(text));
}

// The status line and the notification are optional and are read only when present; the log lines
// may be an empty list.
void UasPane::showStatusTexts(const vesk::uas::StatusTextFeed::Output &out)
{
    if (out.statusLine)
        m_statusLine->setText(QString::fromStdString(*out.statusLine));
    if (m_hooks.log)
        for (const std::string &line : out.logLines)
            m_hooks.log(QStringLiteral("UAS: %1").arg(QString::fromStdString(line)));
    if (out.notification && m_hooks.notify)
        m_hooks.notify(callsign(), QString::fromStdString(*out.notification));
}

void UasPane::takeoff()
{
    const double altitude = m_takeoffAltitudeField->value();
    // The prompt mentions arming when the aircraft reports itself disarmed, so the operator is
    // told that the motors are part of the request. The command is built the same way in both
    // cases.
    const QString verb = m_station->link().vehicle().armed ? tr("Take off") : tr("Arm, take off");
    if (!confirm(tr("Takeoff"), tr("%1 and climb to %2 above the launch point?").arg(verb, altitudeText(altitude))))
        return;
    sendCommand(vesk::uas::buildTakeoff(m_station->link().vehicle().target(), m_takeoffAltitudeField->value()), tr("Takeoff"));
}

// These commands go out without a confirmation, unlike takeoff, landing and arming. If the
// aircraft has no such command, sendCommand reports it.
void UasPane::hold() { sendCommand(vesk::uas::buildHold(m_station->link().vehicle().target()), tr("Hold")); }
void UasPane::returnHome() { sendCommand(vesk::uas::buildReturn(m_station->link().vehicle().target()), tr("Return Home")); }
void UasPane::takePhoto() { sendCommand(vesk::uas::buildTakePhoto(m_station->link().vehicle().target()), tr("Take Photo")); }
void UasPane::lookAhead() { sendCommand(vesk::uas::buildClearRoi(m_station->link().vehicle().target()), tr("Look Ahead")); }
void UasPane::setSpeed()
{
    sendCommand(vesk::uas::buildSetSpeed(m_station->link().vehicle().target(), m_speedField->value()), tr("Speed"));
}

void UasPane::land()
{
    if (confirm(tr("Land"), tr("Land the aircraft now?")))
        sendCommand(vesk::uas::buildLand(m_station->link().vehicle().target()), tr("Land"));
}

// The visible text is itself the mode name given to the builder. refreshReadout fills the list
// from flightModeChoices, so translating the entries would break this lookup.
void UasPane::setFlightMode()
{
    const QString name = m_flightModeChoice->currentText();
    sendCommand(vesk::uas::buildSetMode(m_station->link().vehicle().target(), name.toStdString()), tr("Mode %1").arg(name));
}

// The direction comes from the last reported armed state, not from the button's text.
void UasPane::toggleArm()
{
    const vesk::uas::VehicleState &vehicle = m_station->link().vehicle();
    if (vehicle.armed) {
        const bool yes = vehicle.isFlying()
                             ? confirm(tr("Disarm in the air?"),
                                       tr("The aircraft reports it is flying. Disarming stops the motors and it will "
                                          "fall. Disarm anyway?"))
                             : confirm(tr("Disarm"), tr("Stop the motors?"));
        if (yes)
            sendCommand(vesk::uas::buildArm(m_station->link().vehicle().target(), false), tr("Disarm"));
        // Leaving here even after a refusal keeps a declined disarm from running on into the arm
        // prompt.
        return;
    }
    if (confirm(tr("Arm"), tr("Arm the motors? Keep clear of the propellers.")))
        sendCommand(vesk::uas::buildArm(m_station->link().vehicle().target(), true), tr("Arm"));
}

// Gives the height for an orbit: the present one when the aircraft is flying above 2, else the
// field's value. Flying at 35 gives 35; at 1.5, at exactly 2 or with no reported height, the field
// decides.
double UasPane::goAltitude() const
{
    const vesk::uas::VehicleState &vehicle = m_station->link().vehicle();
    if (vehicle.isFlying() && vehicle.relativeAltitude && *vehicle.relativeAltitude > 2)
        return *vehicle.relativeAltitude;
    return m_goAltitudeField->value();
}

// The pick may be answered long after this returns, when the pane may be gone. The guarded pointer
// is then null and the callback is dropped, which is what lets callers capture a plain this.
void UasPane::pickThen(const QString &hint, std::function<void(double lat, double lon)> then)
{
    if (!m_hooks.pickPoint)
        return;
    QPointer<UasPane> self(this);
    m_hooks.pickPoint(hint, [self, then = std::move(then)](double lat, double lon) {
        if (self)
            then(lat, lon);
    });
}

void UasPane::goHere()
{
    pickThen(tr("Click where the aircraft should go"), [this](double lat, double lon) {
        // Read when the point is picked, so a change to the field made while picking still counts.
        // The same value goes into the command and its label.
        const double altitude = m_goAltitudeField->value();
        sendCommand(vesk::uas::buildGoTo(m_station->link().vehicle().target(), lat, lon, altitude),
                    tr("Go Here at %1").arg(altitudeText(altitude)));
    });
}

void UasPane::orbit()
{
    pickThen(tr("Click the point to orbit"), [this](double lat, double lon) {
        const double radius = m_orbitRadiusField->value();
        sendCommand(vesk::uas::buildOrbit(m_station->link().vehicle().target(), lat, lon, radius, goAltitude()),
                    tr("Orbit %1").arg(distanceText(radius)));
    });
}

void UasPane::lookHere()
{
    pickThen(tr("Click what the camera should look at"), [this](double lat, double lon) {
        if (!m_hooks.elevationAlong)
            return;
        // This is a second wait, after the pick. The guard in pickThen covers only the pick
        // itself, so the elevation answer needs its own.
        QPointer<UasPane> self(this);
        m_hooks.elevationAlong({{lat, lon}}, 10.0, [self, lat, lon](std::vector<double> heights) {
            if (!self)
                return;
            // Fetched after the heights arrive, so that target and home are the latest ones known.
            const vesk::uas::VehicleState &vehicle = self->m_station->link().vehicle();
            // Height falls back in steps: terrain, then home, then 0. With home at 412, an answer
            // of 388.5 gives 388.5, while an empty or non-finite answer gives 412.
            double altitude = vehicle.home ? vehicle.home->altitude : 0.0;
            if (heights.size() == 1 && std::isfinite(heights[0]))
                altitude = heights[0];
            self->sendCommand(vesk::uas::buildLookAt(vehicle.target(), lat, lon, altitude), tr("Look Here"));
        });
    });
}

// Builders serve as probes here: an empty result means the aircraft lacks the command, the same
// test sendCommand applies. The messages are discarded, so the zeros and round numbers passed in
// never reach the aircraft.
void UasPane::updateCommands()
{
    const vesk::uas::VehicleState &vehicle = m_station->link().vehicle();
    const vesk::uas::VehicleTarget target = vehicle.target();
    const bool connected = m_station->link().state() == vesk::uas::MavLink::Connected;
    const bool flies = vesk::uas::vehicleFlies(vehicle.vehicleKind);
    const bool positionKnown = vehicle.latitude && vehicle.longitude;
    const bool sending = m_station->link().isSendingRoute();
    const bool reading = m_station->link().isReadingRoute();
    paneAction(PaneAction::Takeoff)->setEnabled(connected && flies && !vesk::uas::buildTakeoff(target, 10.0).empty());
    paneAction(PaneAction::Hold)->setEnabled(connected && !vesk::uas::buildHold(target).empty());
    paneAction(PaneAction::GoHere)->setEnabled(connected && positionKnown && !vesk::uas::buildGoTo(target, 0, 0, 10.0).empty());
    const bool canOrbit = !vesk::uas::buildOrbit(target, 0, 0, 50.0, 10.0).empty();
    paneAction(PaneAction::Orbit)->setEnabled(connected && positionKnown && canOrbit);
    if (connected && !flies)
        paneAction(PaneAction::Orbit)->setToolTip(tr("Not for a ground vehicle"));
    else if (connected && !canOrbit)
        paneAction(PaneAction::Orbit)
            ->setToolTip(tr("This autopilot has no orbit command; add an orbit point to a route instead"));
    paneAction(PaneAction::ReturnHome)->setEnabled(connected && !vesk::uas::buildReturn(target).empty());
    paneAction(PaneAction::Land)->setEnabled(connected && flies && !vesk::uas::buildLand(target).empty());
    // A send in progress blocks another one. Reading a route back does not block sending, but it
    // does block Start Route below.
    paneAction(PaneAction::SendRoute)->setEnabled(connected && !m_station->flight().mission().route().empty() && !sending);
    // Start Route flies only the route drawn here, read back from the aircraft.
    paneAction(PaneAction::StartRoute)
        ->setEnabled(connected && !sending && !reading && m_station->flight().mission().canStartRoute());
    paneAction(PaneAction::LookHere)->setEnabled(connected);
    paneAction(PaneAction::Photo)->setEnabled(connected);
    // This action and Video do not depend on the link; they need only a sensor point and a
    // non-blank video text.
    paneAction(PaneAction::MarkSensorPoint)->setEnabled(m_station->flight().mission().sensorPoint().has_value());
    paneAction(PaneAction::Video)->setEnabled(!m_videoEdit->text().trimmed().isEmpty());
    m_modeSetButton->setEnabled(connected && m_flightModeChoice->count() > 0);
    m_speedSetButton->setEnabled(connected);
    m_armButton->setEnabled(connected);
    // Stays open without a connection so the height can be set beforehand; it locks only for a
    // connected vehicle that does not fly.
    m_takeoffAltitudeField->setEnabled(flies || !connected);
}

} // namespace vesk::uas::ui
