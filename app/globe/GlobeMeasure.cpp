// The measure modes with their drawing and read-outs.
#include "app/globe/GlobeMeasure.h"
#include "app/globe/GlobeProfile.h"

namespace vesk::app::globe {

using vesk::geo::MeasureMode;

// The hooks are called without a check, so each function and pointer in them must be set before
// the first measure; an empty std::function throws when called.
GlobeMeasure::GlobeMeasure(GlobeMeasureHooks hooks) : m_hooks(std::move(hooks)) {}

void GlobeMeasure::startMeasure(MeasureMode mode)
{
    m_hooks.endPlacements();
    // Cancelling comes before the pane is emptied, so an answer still on its way from an older
    // line is dropped and cannot fill the pane again.
    m_hooks.profile->cancel();
    m_measurement = vesk::geo::Measurement::start(mode);
    m_hoverValid = false;
    m_hooks.profileCleared();
    m_hooks.takeInput();
    refreshMeasure();
}

void GlobeMeasure::measureFrom(MeasureMode mode, double lat, double lon)
{
    startMeasure(mode);
    // addPoint hands back the new state, which has to be assigned. The refresh inside startMeasure
    // ran before this point existed, hence the second one below.
    m_measurement = m_measurement.addPoint({lat, lon});
    refreshMeasure();
}

void GlobeMeasure::measurePath(MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path)
{
    m_hooks.endViewshedPlacement();
    m_hooks.profile->cancel();
    m_hoverValid = false;
    vesk::geo::Measurement next = vesk::geo::Measurement::start(mode);
    for (const vesk::map::engine::GeoPoint &point : path)
        next = next.addPoint({point.lat, point.lon});
    m_measurement = next.finish();
    // The pane is emptied before the profile starts: start() announces the new line at once, and
    // clearing afterwards would wipe that.
    m_hooks.profileCleared();
    refreshMeasure();
    if (mode == MeasureMode::Profile && m_measurement.finished)
        m_hooks.profile->startOrWait(path);
}

void GlobeMeasure::measureClick(double x, double y)
{
    const auto ground = m_hooks.engine->pick(x, y);
    if (!ground) {
        m_hooks.message(tr("Measure: that was sky — click the ground."));
        return;
    }
    m_measurement = m_measurement.addPoint({ground->lat, ground->lon});
    if (m_measurement.finished) {
        m_clickCompletedMeasure = true;
        m_hoverValid = false;
        m_hooks.restoreCursor();
    }
    refreshMeasure();
}

void GlobeMeasure::measureHover(double x, double y)
{
    const auto ground = m_hooks.engine->pick(x, y);
    m_hoverValid = ground.has_value();
    if (ground)
        m_hoverPoint = {ground->lat, ground->lon};
    // A miss refreshes too, which takes the rubber segment off the map while the mouse is over the
    // sky.
    refreshMeasure();
    const MeasureMode mode = m_measurement.mode;
    if (m_hoverValid && (mode == MeasureMode::Distance || mode == MeasureMode::Profile)) {
        const auto live =
            vesk::geo::measureSegmentText(m_measurement.points, {m_hoverPoint.first, m_hoverPoint.second}, m_hooks.metric());
        if (live)
            m_hooks.liveText(QString::fromStdString(*live));
    }
}

void GlobeMeasure::finishMeasure()
{
    // measuring() is false once a measure is finished, so asking twice does not start a second
    // profile.
    if (!measuring() || int(m_measurement.points.size()) < vesk::geo::measurePointsNeeded(m_measurement.mode))
        return;
    m_measurement = m_measurement.finish();
    m_hoverValid = false;
    m_hooks.restoreCursor();
    refreshMeasure();
    if (m_measurement.mode == MeasureMode::Profile) {
        std::vector<vesk::map::engine::GeoPoint> path;
        for (const vesk::geo::LatLon &point : m_measurement.points)
            path.push_back({point.lat, point.lon, std::nullopt});
        m_hooks.profile->start(path);
    }
}

void GlobeMeasure::undoMeasure()
{
    // The hover point is kept, so the rubber segment is redrawn at once from the last point that
    // remains.
    m_measurement = m_measurement.undo();
    refreshMeasure();
}

void GlobeMeasure::dismissMeasure()
{
    m_hooks.profile->cancel();
    // Read before the reset, since measuring() looks at the measurement that the next line
    // replaces.
    const bool wasMeasuring = measuring();
    m_measurement = vesk::geo::Measurement{};
    m_hoverValid = false;
    if (wasMeasuring)
        m_hooks.restoreCursor();
    refreshMeasure();
    m_hooks.profileCleared();
}

void GlobeMeasure::refreshMeasure()
{
    vesk::map::engine::MapFacade *engine = m_hooks.engine;
    std::vector<vesk::map::engine::GeoPoint> line;
    for (const vesk::geo::LatLon &point : m_measurement.points)
        line.push_back({point.lat, point.lon, std::nullopt});
    // The hover point is drawn only behind a placed point and is never stored in the measurement.
    if (measuring() && m_hoverValid && !line.empty())
        line.push_back({m_hoverPoint.first, m_hoverPoint.second, std::nullopt});
    // Two placed points A and B with the mouse at C make three corners: the area gets A, B, C, and
    // the line then gets A, B, C, A so that the outline closes. With fewer corners any earlier
    // area is removed and the line stays open.
    if (m_measurement.active && m_measurement.mode == MeasureMode::Area && line.size() >= 3) {
        engine->setMeasureArea(line);
        line.push_back(line.front());
    } else {
        engine->setMeasureArea(std::nullopt);
    }
    if (line.size() < 2)
        engine->setMeasureLine(std::nullopt);
    else
        engine->setMeasureLine(line);
    // The total comes from the placed points alone; the segment to the mouse is reported
    // separately through liveText.
    const auto total = m_measurement.totalText(m_hooks.metric());
    m_hooks.readout(total ? QString::fromStdString(*total) : QString());
    m_hooks.toolStateChanged();
    m_hooks.redraw();
}

} // namespace vesk::app::globe
