// The UAS pane's route: drawn lines and search-area surveys, their map
// layers and summary, heights above launch or ground, and the upload.
#include "uas/ui/UasPane.h"

#include "uas/RouteUpload.h"
#include "geo/Geodesy.h"
#include "uas/SurveyLines.h"
#include "uas/VehicleCommands.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

namespace {
const QString kRouteColour = QStringLiteral("#facc15");
// A survey with more points than this is drawn as a bare line; a hand-drawn route gets its numbers
// whatever its length.
constexpr std::size_t kMaxNumberedSurveyPoints = 40;
} // namespace

// Route, polygon and survey flag are replaced together, so the area of an earlier survey never
// stays behind a newly drawn route.
void UasPane::setRoute(std::vector<LatLon> route, std::vector<LatLon> polygon, bool survey)
{
    m_station->flight().mission().setRoute(std::move(route), std::move(polygon), survey);
}

// The drawing hook gets a callback that may run long after this returns. The callers' lambdas hold
// a bare this, so they run only if the guarded pointer shows that the pane still exists. Without
// the hook nothing happens and the present route stays.
void UasPane::drawThen(bool area, std::function<void(std::vector<LatLon> points)> then)
{
    if (!m_hooks.drawPath)
        return;
    emit openRequested();
    QPointer<UasPane> self(this);
    m_hooks.drawPath(area, [self, then = std::move(then)](std::vector<LatLon> points) {
        if (self)
            then(std::move(points));
    });
}

void UasPane::drawRoute()
{
    drawThen(false, [this](std::vector<LatLon> points) {
        // An empty drawing leaves the present route as it was.
        if (points.empty())
            return;
        // The false flag keeps a later settings change from laying search lines over this route;
        // see routeSettingsChanged.
        setRoute(std::move(points), {}, false);
        m_routeStatus->setText(tr("Route drawn. Send Route loads it into the aircraft."));
        showRoute();
    });
}

void UasPane::surveyArea()
{
    drawThen(true, [this](std::vector<LatLon> points) {
        // Fewer than three corners enclose no area, so the earlier route is kept.
        if (points.size() < 3)
            return;
        // The polygon goes in with an empty route because layoutSurveyLines reads it back from the
        // mission and then fills the route. showRoute must come after both, since it draws
        // whatever the mission holds at that moment.
        setRoute({}, std::move(points), true);
        layoutSurveyLines();
        showRoute();
    });
}

// Works from the polygon held by the mission and the current field values, so it can be run again
// whenever altitude, overlap, line angle or field of view changes. It changes the route and the
// status text only; the caller redraws with showRoute.
void UasPane::layoutSurveyLines()
{
    const std::size_t count = m_station->flight().mission().surveyPolygon().size();
    if (count < 3)
        return;
    double angle = m_lineAngle->value();
    // A negative angle in the field means automatic: the bearing of the polygon's longest edge is
    // used instead.
    if (angle < 0) {
        // Starting below zero lets the first edge win even if its length is 0.
        double longest = -1;
        // The remainder closes the ring: with four corners the last edge runs from corner 3 back
        // to corner 0.
        for (std::size_t i = 0; i < count; ++i) {
            const LatLon &a = m_station->flight().mission().surveyPolygon()[i],
                         &b = m_station->flight().mission().surveyPolygon()[(i + 1) % count];
            const double length =
                vesk::geo::greatCircleMetres(a.first, a.second, b.first, b.second, vesk::geo::kMeanEarthRadiusMetres);
            // Of two equally long edges the earlier one is kept, because only a strictly longer
            // edge replaces it.
            if (length > longest) {
                longest = length;
                angle = vesk::geo::initialBearing(a.first, a.second, b.first, b.second);
            }
        }
        // The angle is still negative here if no edge yielded a bearing of 0 or more; the lines
        // then use 0.
        if (angle < 0)
            angle = 0;
    }
    // The overlap field holds a percentage and the spacing function takes a fraction, so 30 is
    // passed as 0.3.
    const double spacing =
        vesk::uas::surveyLineSpacing(m_routeAltitude->value(), m_hfovField->value(), m_overlap->value() / 100.0);
    m_station->flight().mission().setSurveyRoute(
        vesk::uas::surveyLines(m_station->flight().mission().surveyPolygon(), spacing, angle));
    // An empty result means no lines could be laid. The polygon is still drawn by showRoute, so
    // the user sees which area was refused.
    if (m_station->flight().mission().route().empty())
        m_routeStatus->setText(tr("That area is too small or too large for search lines."));
    else
        m_routeStatus->setText(tr("Search lines %1 apart. Send Route loads them into the aircraft.").arg(distanceText(spacing)));
}

// Rebuilds both map layers and the summary from the mission, whatever changed. The layers are
// handed over even when they are empty, so that clearing a route also replaces what was on the
// map.
void UasPane::showRoute()
{
    std::vector<vesk::gis::document::LiveLine> lines;
    std::vector<vesk::gis::document::LivePoint> markers;
    // The mission keeps latitude first, while the map's line paths take longitude first. The one
    // extra reserved place is for the point that closes a ring.
    const auto swapped = [](const std::vector<LatLon> &points) {
        std::vector<std::pair<double, double>> part;
        part.reserve(points.size() + 1);
        for (const auto &[lat, lon] : points)
            part.emplace_back(lon, lat);
        return part;
    };
    if (!m_station->flight().mission().route().empty()) {
        vesk::gis::document::LiveLine line;
        line.paths.push_back(swapped(m_station->flight().mission().route()));
        line.label = m_station->flight().mission().isSurvey() ? QStringLiteral("UAS search lines") : QStringLiteral("UAS route");
        lines.push_back(std::move(line));
        if (!m_station->flight().mission().isSurvey() ||
            m_station->flight().mission().route().size() <= kMaxNumberedSurveyPoints) {
            for (std::size_t i = 0; i < m_station->flight().mission().route().size(); ++i) {
                vesk::gis::document::LivePoint marker;
                marker.lat = m_station->flight().mission().route()[i].first;
                marker.lon = m_station->flight().mission().route()[i].second;
                // Numbers start at 1, matching the point number that sendRoute names when it finds
                // no elevation.
                marker.label = QString::number(i + 1);
                marker.colour = kRouteColour;
                markers.push_back(std::move(marker));
            }
        }
    }
    if (m_station->flight().mission().surveyPolygon().size() >= 3) {
        vesk::gis::document::LiveLine area;
        auto ring = swapped(m_station->flight().mission().surveyPolygon());
        // The first corner is repeated at the end to close the outline, so four corners give five
        // points.
        ring.push_back(ring.front());
        area.paths.push_back(std::move(ring));
        area.label = QStringLiteral("UAS search area");
        lines.push_back(std::move(area));
    }
    if (m_hooks.setLiveLines)
        m_hooks.setLiveLines(QStringLiteral("UAS Route"), lines, QColor(kRouteColour), 2.0);
    if (m_hooks.setLivePoints)
        m_hooks.setLivePoints(QStringLiteral("UAS Route Points"), markers);
    if (m_station->flight().mission().route().empty()) {
        m_routeSummary->setText(tr("No route."));
    } else {
        const double length = vesk::geo::pathMetres(m_station->flight().mission().route());
        const double speed = m_routeSpeed->value();
        // Metres over metres per second gives seconds, then minutes: 3000 m at 10 m/s is 300 s,
        // shown as 5 min. The 0.5 floor prevents a division by zero, and a very short route still
        // shows 1 min.
        const long minutes = std::max(1L, std::lround(length / std::max(0.5, speed) / 60));
        m_routeSummary->setText(tr("%1 points \u00b7 %2 \u00b7 about %3 min at %4")
                                    .arg(m_station->flight().mission().route().size())
                                    .arg(distanceText(length))
                                    .arg(minutes)
                                    .arg(speedText(speed)));
    }
    updateCommands();
}

// Heights above launch are sent at once, the same for each point. Heights above ground first need
// the terrain under the route, so that upload continues in the callback below, after this method
// has returned.
void UasPane::sendRoute()
{
    if (m_station->flight().mission().route().empty() || m_station->link().state() != vesk::uas::MavLink::Connected)
        return;
    const vesk::uas::VehicleTarget target = m_station->link().vehicle().target();
    const double altitude = m_routeAltitude->value();
    // Any choice other than "ground", including no selection at all, counts as height above
    // launch.
    if (m_routeReference->currentData().toString() != QLatin1String("ground")) {
        uploadRoute(target, std::vector<double>(m_station->flight().mission().route().size(), altitude));
        return;
    }
    // Heights above ground are converted to heights above launch, which needs the launch position
    // as well as a source of terrain heights.
    const auto &home = m_station->link().vehicle().home;
    if (!home || !m_hooks.elevationAlong) {
        m_routeStatus->setText(tr("The aircraft has no launch point yet, so heights above ground cannot be worked out."));
        return;
    }
    m_routeStatus->setText(tr("Reading the ground under the route\u2026"));
    std::vector<LatLon> points = m_station->flight().mission().route();
    // The launch point is added last, so a route of 5 points asks for 6 heights and the final one
    // is the ground at launch.
    points.emplace_back(home->latitude, home->longitude);
    QPointer<UasPane> self(this);
    // The mission's generation, the number of points and the launch altitude are copied now,
    // because the route, the aircraft state and the pane itself may have changed by the time the
    // heights arrive. The count must be taken before the points are moved away.
    const quint64 generation = m_station->flight().mission().generation();
    const std::size_t asked = points.size();
    const double homeAltitude = home->altitude;
    m_hooks.elevationAlong(
        std::move(points), 10.0, [self, generation, asked, altitude, homeAltitude, target](std::vector<double> heights) {
            if (!self)
                return;
            // Heights belong to the route they were read for, and to no later one.
            if (generation != self->m_station->flight().mission().generation() || heights.size() != asked ||
                heights.size() != self->m_station->flight().mission().route().size() + 1) {
                self->m_routeStatus->setText(tr("The route changed while the ground was read. Send it again."));
                return;
            }
            // The terrain height at launch is preferred over the altitude the aircraft reported:
            // with both heights from the same terrain data, a constant offset in that data cancels
            // out. The reported altitude is used only if the terrain has no value there.
            double launch = heights.back();
            if (std::isnan(launch))
                launch = homeAltitude;
            std::vector<double> altitudes;
            altitudes.reserve(self->m_station->flight().mission().route().size());
            for (std::size_t i = 0; i < self->m_station->flight().mission().route().size(); ++i) {
                // One missing height stops the whole upload; nothing is sent for the points that
                // did have one.
                if (!std::isfinite(heights[i])) {
                    self->m_routeStatus->setText(tr("No elevation under point %1. Load terrain there, or measure above "
                                                    "launch.")
                                                     .arg(i + 1));
                    return;
                }
                // Ground at 320 m, a route height of 60 m and a launch point at 300 m give 320 +
                // 60 - 300 = 80 m above launch.
                altitudes.push_back(heights[i] + altitude - launch);
            }
            self->uploadRoute(target, altitudes);
        });
}

// Expects one height above the launch point for each route point, in route order. Both branches of
// sendRoute end here.
void UasPane::uploadRoute(const vesk::uas::VehicleTarget &target, const std::vector<double> &altitudes)
{
    // The check for an empty route also protects the read of the first altitude below.
    if (altitudes.size() != m_station->flight().mission().route().size() || m_station->flight().mission().route().empty())
        return;
    vesk::uas::RoutePlan plan;
    for (std::size_t i = 0; i < m_station->flight().mission().route().size(); ++i)
        plan.points.push_back(
            {m_station->flight().mission().route()[i].first, m_station->flight().mission().route()[i].second, altitudes[i]});
    // The take-off never climbs past the first point: with 30 m in the field and a first point at
    // 20 m it stops at 20 m, and with a first point at 50 m it stops at 30 m.
    plan.takeoffAltitude = std::min(altitudes[0], m_takeoffAltitudeField->value());
    plan.speed = m_routeSpeed->value();
    plan.setSpeed = true;
    plan.endBehaviour = m_routeEnd->currentData().toInt();
    // Vehicles that do not fly get no take-off step, and the height check below does not apply to
    // them.
    plan.takeOff = vesk::uas::vehicleFlies(target.vehicle);
    // A take-off climbs above the launch point; a target at or below it is never sent.
    if (plan.takeOff && !(plan.takeoffAltitude > 0)) {
        // This happens with heights above ground when the route starts in lower country: ground at
        // 250 m, a route height of 40 m and launch at 300 m give -10 m.
        m_routeStatus->setText(tr("The first point is not above the launch point, so the aircraft cannot take off "
                                  "to it. Raise the route altitude."));
        return;
    }
    // The plan's home is the launch point if known, otherwise the aircraft's present position;
    // with neither it stays unset.
    const vesk::uas::VehicleState &vehicle = m_station->link().vehicle();
    if (vehicle.home)
        plan.home = std::make_pair(vehicle.home->latitude, vehicle.home->longitude);
    else if (vehicle.latitude && vehicle.longitude)
        plan.home = std::make_pair(*vehicle.latitude, *vehicle.longitude);
    // The mission is marked as uploading only if the link accepted the items, so a refused start
    // leaves its state unchanged.
    if (m_station->link().startRoute(vesk::uas::buildMissionItems(vehicle.target(), plan)))
        m_station->flight().mission().uploadStarted();
    updateCommands();
}

void UasPane::startRoute()
{
    // Only the route drawn here, read back from the aircraft, is flown: a
    // partial upload or another station's route never is.
    if (!m_station->flight().mission().canStartRoute() || m_station->link().isReadingRoute() ||
        m_station->link().isSendingRoute())
        return;
    // An aircraft that is not armed yet gets the longer question, because the same command then
    // also arms it and lifts it off.
    const QString text = m_station->link().vehicle().armed
                             ? tr("Fly the route loaded in the aircraft?")
                             : tr("Arm and fly the route loaded in the aircraft? It takes off by itself.");
    if (confirm(tr("Start Route"), text))
        sendCommand(vesk::uas::buildStartRoute(m_station->link().vehicle().target()), tr("Start Route"));
}

// Clears the route in this pane and on the map only; no command goes to the aircraft, which keeps
// what it has loaded.
void UasPane::clearRoute()
{
    setRoute({}, {}, false);
    m_routeStatus->clear();
    showRoute();
}

void UasPane::saveRouteSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("uas/routeAlt"), m_routeAltitude->value());
    settings.setValue(QStringLiteral("uas/routeRef"), m_routeReference->currentData().toString());
    settings.setValue(QStringLiteral("uas/routeSpeed"), m_routeSpeed->value());
    // The end behaviour is stored by its position in the list, unlike the height reference, which
    // is stored by its data. Reordering the list's entries would change the meaning of saved
    // settings.
    settings.setValue(QStringLiteral("uas/routeEnd"), m_routeEnd->currentIndex());
    settings.setValue(QStringLiteral("uas/overlap"), m_overlap->value());
    settings.setValue(QStringLiteral("uas/lineAngle"), m_lineAngle->value());
}

// Line spacing depends on altitude and overlap, so a survey is laid out anew before it is drawn. A
// hand-drawn route keeps its points; only its summary, such as the flying time, changes.
void UasPane::routeSettingsChanged()
{
    saveRouteSettings();
    if (m_station->flight().mission().isSurvey())
        layoutSurveyLines();
    showRoute();
}

// The station gets all three camera values. Only the horizontal field of view enters the line
// spacing, so a hand-drawn route needs no redraw here.
void UasPane::cameraSettingsChanged()
{
    QSettings settings;
    settings.setValue(QStringLiteral("uas/hfov"), m_hfovField->value());
    settings.setValue(QStringLiteral("uas/vfov"), m_vfovField->value());
    settings.setValue(QStringLiteral("uas/tilt"), m_tiltField->value());
    m_station->setCamera({m_hfovField->value(), m_vfovField->value(), m_tiltField->value()});
    if (m_station->flight().mission().isSurvey()) {
        layoutSurveyLines();
        showRoute();
    }
}

void UasPane::onRouteProgress(int sent, int total)
{
    m_routeStatus->setText(tr("Sending the route to the aircraft: %1 of %2 points\u2026").arg(sent).arg(total));
}

// A successful upload does not yet release Start Route: the route is read back first and judged in
// onRouteChecked. The failure text is stored in the mission so that it can be repeated there.
void UasPane::onRouteFinished(bool ok, const QString &detail)
{
    m_station->flight().mission().uploadFinished(ok, detail.toStdString());
    m_routeStatus->setText(ok ? tr("The aircraft took the route. Reading it back to check it\u2026")
                              : tr("The route was not sent. %1").arg(detail));
    if (m_hooks.setStatus)
        m_hooks.setStatus(ok ? tr("UAS route sent") : tr("UAS route not sent"));
    updateCommands();
}

void UasPane::onRouteChecked(int verdict, const QString &detail)
{
    // These three values must be read before checked() is called, because that call moves the
    // mission to the new upload state that the switch below then reads.
    const QString failure = QString::fromStdString(m_station->flight().mission().uploadFailure());
    const bool failed = m_station->flight().mission().upload() == vesk::uas::UasMission::Upload::Failed;
    const bool changed = m_station->flight().mission().changeBeingChecked();
    m_station->flight().mission().checked(verdict);
    QString text;
    switch (m_station->flight().mission().upload()) {
    case vesk::uas::UasMission::Upload::Held: text = tr("The aircraft has the route. Start Route flies it."); break;
    case vesk::uas::UasMission::Upload::HeldOther:
        text = tr("The aircraft holds another route, not the one drawn here. Send Route replaces it.");
        if (changed)
            text = tr("The route aboard changed.") + QLatin1Char(' ') + text;
        break;
    case vesk::uas::UasMission::Upload::HeldNone: text = tr("The aircraft holds no route."); break;
    // States other than the three above are reported as a failed reading, with the reason that
    // came with it.
    default: text = tr("The route in the aircraft could not be read back. %1").arg(detail); break;
    }
    // A failed upload is still said first: the pilot sees both why the route
    // is not there and what is there instead.
    if (failed && m_station->flight().mission().upload() != vesk::uas::UasMission::Upload::Held)
        text = tr("The route was not sent. %1").arg(failure) + QLatin1Char(' ') + text;
    m_routeStatus->setText(text);
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("UAS: %1").arg(text));
    updateCommands();
}

void UasPane::onMissionChanged()
{
    // Until the reading ends, what the aircraft holds is not known to be the
    // route drawn here: Start Route waits.
    m_station->flight().mission().changedAboard();
    const QString text = tr("The aircraft's route was changed. Reading it back\u2026");
    m_routeStatus->setText(text);
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("UAS: %1").arg(text));
    updateCommands();
}

void UasPane::onMissionReached(int seq) { m_routeStatus->setText(tr("Reached route step %1.").arg(seq)); }

} // namespace vesk::uas::ui
