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

// Starts one sight. The station supplies the points to sample, their resolution and an id; the
// heights come back through the hook's callback and go to sightArrived with that same id. If the
// station has no query to give, the last result stays on display.
void UasPane::updateSensor()
{
    if (!m_hooks.elevationAlong)
        return;
    auto query = m_station->beginSight();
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
    // The station matches the heights to the sight by its id. Without a view in return, the label
    // and map are left alone.
    const std::optional<vesk::uas::CameraView> asked = m_station->sightArrived(id, heights);
    if (!asked)
        return;
    const vesk::uas::CameraView &view = *asked;
    if (m_station->flight().mission().sensorPoint()) {
        const vesk::uas::GroundHit &hit = *m_station->flight().mission().sensorPoint();
        m_lookingAt->setText(
            tr("%1\n%2 away, %3 slant, bearing %4\nground %5 MSL")
                .arg(positionText(hit.latitude, hit.longitude), distanceText(hit.groundDistance), distanceText(hit.slantRange),
                     headingText(vesk::geo::initialBearing(view.latitude, view.longitude, hit.latitude, hit.longitude)),
                     altitudeText(hit.elevation)));
    } else {
        m_lookingAt->setText(tr("Above the horizon, or beyond the terrain that is loaded."));
    }
    updateCommands();
    // The look point and footprint are part of the aircraft's layers, so these are redrawn with
    // each result.
    drawAircraft();
    updateOverlay();
}

} // namespace vesk::uas::ui
