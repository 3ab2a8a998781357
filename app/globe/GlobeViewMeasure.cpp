// The view's own tools: choosing and putting them away, the measure modes
// with their drawing and read-outs, and point-information placement.
#include "app/globe/GlobeView.h"
#include "app/globe/TopCards.h"

namespace vesk::app {

using vesk::geo::MeasureMode;

// Keeps track of the tool in use and draws the measure. m_tool, the two placing flags and
// m_measurement together hold the choice, and currentTool reads them in that order. Clicks, undo
// and finish replace m_measurement with a new value and then call refreshMeasure, which redraws
// the line, area and texts from it. Jobs that need terrain can be stored until startPendingJobs
// finds a terrain layer.
MapTool GlobeView::currentTool() const
{
    if (m_tool)
        return MapTool::Interaction;
    if (m_viewshedPlacing)
        return MapTool::Viewshed;
    if (m_pointInfoPlacing)
        return MapTool::PointInfo;
    if (!measuring())
        return MapTool::None;
    switch (m_measurement.mode) {
    case MeasureMode::Distance:
        return MapTool::Distance;
    case MeasureMode::BearingLine:
        return MapTool::Bearing;
    case MeasureMode::Area:
        return MapTool::Area;
    case MeasureMode::Profile:
        return MapTool::Profile;
    }
    return MapTool::None;
}

void GlobeView::requestTool(MapTool tool)
{
    if (tool == MapTool::Interaction)
        return;
    // Asking for the tool already in use switches it off.
    if (tool == MapTool::None || tool == currentTool()) {
        putToolAway();
        return;
    }
    // The calls below do not touch m_tool, which would otherwise stay first in line for clicks and
    // keys.
    if (m_tool)
        setInteraction({});
    switch (tool) {
    case MapTool::Distance:
        startMeasure(MeasureMode::Distance);
        break;
    case MapTool::Area:
        startMeasure(MeasureMode::Area);
        break;
    case MapTool::Bearing:
        startMeasure(MeasureMode::BearingLine);
        break;
    case MapTool::Profile:
        startMeasure(MeasureMode::Profile);
        break;
    case MapTool::Viewshed:
        beginViewshedPlacement();
        break;
    case MapTool::PointInfo:
        beginPointInfo();
        break;
    default:
        break;
    }
}

void GlobeView::putToolAway()
{
    if (m_tool) {
        // setInteraction also resets the cursor and the pill, so nothing is left to do here.
        setInteraction({});
        return;
    }
    if (measuring())
        dismissMeasure();
    if (m_viewshedPlacing || m_pointInfoPlacing) {
        m_viewshedPlacing = false;
        m_pointInfoPlacing = false;
        setCursor(Qt::CrossCursor);
    }
    updateToolPill();
}

void GlobeView::startMeasure(MeasureMode mode)
{
    m_viewshedPlacing = false;
    m_pointInfoPlacing = false;
    // The number moves on whenever a measure is replaced or dismissed, so a profile begun earlier
    // can be told from the current one. The pending path goes too, or it would start once terrain
    // arrives.
    ++m_profileGeneration;
    m_pendingProfilePath.reset();
    m_measurement = vesk::geo::Measurement::start(mode);
    m_hoverValid = false;
    emit profileCleared();
    setCursor(Qt::CrossCursor);
    // Enter, Backspace and Escape reach keyPressEvent only while the view has the focus.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    refreshMeasure();
}

void GlobeView::measureFrom(MeasureMode mode, double lat, double lon)
{
    startMeasure(mode);
    m_measurement = m_measurement.addPoint({lat, lon});
    refreshMeasure();
}

void GlobeView::measurePath(MeasureMode mode, const std::vector<vesk::map::GeoPoint> &path)
{
    m_viewshedPlacing = false;
    ++m_profileGeneration;
    m_pendingProfilePath.reset();
    m_hoverValid = false;
    vesk::geo::Measurement next = vesk::geo::Measurement::start(mode);
    for (const vesk::map::GeoPoint &point : path)
        next = next.addPoint({point.lat, point.lon});
    m_measurement = next.finish();
    emit profileCleared();
    refreshMeasure();
    if (mode == MeasureMode::Profile && m_measurement.finished) {
        // Without terrain the path waits for startPendingJobs. There is room for one, so a later
        // path replaces it.
        if (m_terrainLayer != 0)
            startProfile(path);
        else
            m_pendingProfilePath = path;
    }
}

void GlobeView::profileAlong(const std::vector<vesk::map::GeoPoint> &path) { measurePath(MeasureMode::Profile, path); }

void GlobeView::measureClick(double x, double y)
{
    const auto ground = engine()->pick(x, y);
    if (!ground) {
        emit message(tr("Measure: that was sky — click the ground."));
        return;
    }
    m_measurement = m_measurement.addPoint({ground->lat, ground->lon});
    // addPoint can itself finish the measure. The flag records that a click did so, for a
    // double-click that may follow.
    if (m_measurement.finished) {
        m_clickCompletedMeasure = true;
        m_hoverValid = false;
        if (!m_viewshedPlacing)
            setCursor(Qt::CrossCursor);
    }
    refreshMeasure();
}

void GlobeView::measureHover(double x, double y)
{
    const auto ground = engine()->pick(x, y);
    // Over sky the hover point turns invalid, and the redraw takes the trailing segment away.
    m_hoverValid = ground.has_value();
    if (ground)
        m_hoverPoint = {ground->lat, ground->lon};
    refreshMeasure();
    const MeasureMode mode = m_measurement.mode;
    if (m_hoverValid && (mode == MeasureMode::Distance || mode == MeasureMode::Profile)) {
        const auto live = vesk::geo::measureSegmentText(m_measurement.points, {m_hoverPoint.first, m_hoverPoint.second},
                                                        m_metric);
        if (live) {
            // Set after refreshMeasure, because that updates the pill as well and could replace
            // this text.
            m_toolPill->setLiveText(QString::fromStdString(*live));
            placeTopCards();
        }
    }
}

void GlobeView::finishMeasure()
{
    // With too few points nothing happens and the measure stays open for more clicks.
    if (!measuring() || int(m_measurement.points.size()) < vesk::geo::measurePointsNeeded(m_measurement.mode))
        return;
    m_measurement = m_measurement.finish();
    m_hoverValid = false;
    if (!m_viewshedPlacing)
        setCursor(Qt::CrossCursor);
    refreshMeasure();
    if (m_measurement.mode == MeasureMode::Profile) {
        std::vector<vesk::map::GeoPoint> path;
        for (const vesk::geo::LatLon &point : m_measurement.points)
            path.push_back({point.lat, point.lon, std::nullopt});
        startProfile(path);
    }
}

void GlobeView::undoMeasure()
{
    m_measurement = m_measurement.undo();
    refreshMeasure();
}

void GlobeView::dismissMeasure()
{
    ++m_profileGeneration;
    m_pendingProfilePath.reset();
    // Read before the reset, which wipes the state it depends on.
    const bool wasMeasuring = measuring();
    m_measurement = vesk::geo::Measurement{};
    m_hoverValid = false;
    if (wasMeasuring && !m_viewshedPlacing)
        setCursor(Qt::CrossCursor);
    refreshMeasure();
    emit profileCleared();
}

void GlobeView::refreshMeasure()
{
    std::vector<vesk::map::GeoPoint> line;
    for (const vesk::geo::LatLon &point : m_measurement.points)
        line.push_back({point.lat, point.lon, std::nullopt});
    // The hover point is drawn but not stored, so the total further down counts only the points in
    // m_measurement.
    if (measuring() && m_hoverValid && !line.empty())
        line.push_back({m_hoverPoint.first, m_hoverPoint.second, std::nullopt});
    if (m_measurement.active && m_measurement.mode == MeasureMode::Area && line.size() >= 3) {
        // The area gets its corners without a repeat; the first is then appended to close the
        // outline. Two clicked points and the hover give 3 corners and a line of 4 points.
        engine()->setMeasureArea(line);
        line.push_back(line.front());
    } else {
        engine()->setMeasureArea(std::nullopt);
    }
    // A single point makes no line, so any line drawn before is cleared.
    if (line.size() < 2)
        engine()->setMeasureLine(std::nullopt);
    else
        engine()->setMeasureLine(line);
    const auto total = m_measurement.totalText(m_metric);
    m_readoutCard->setText(total ? QString::fromStdString(*total) : QString());
    updateToolPill();
    update();
}

void GlobeView::beginPointInfo()
{
    if (measuring())
        dismissMeasure();
    m_viewshedPlacing = false;
    m_pointInfoPlacing = true;
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    updateToolPill();
}

void GlobeView::beginViewshedPlacement()
{
    if (measuring())
        dismissMeasure();
    // The two placing modes exclude each other; beginPointInfo clears the other flag in the same
    // way.
    m_pointInfoPlacing = false;
    m_viewshedPlacing = true;
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    updateToolPill();
}

void GlobeView::inspectPoint(double lat, double lon)
{
    if (m_pointInfoPlacing) {
        // Ended before the signal, so a slot already sees the tool put away.
        m_pointInfoPlacing = false;
        setCursor(Qt::CrossCursor);
        updateToolPill();
    }
    emit pointInspected(lat, lon);
    // The signal does not wait for terrain, only the query does. A newer point replaces one still
    // waiting.
    if (m_terrainLayer != 0)
        startPointQuery(lat, lon);
    else
        m_pendingInspect = std::make_pair(lat, lon);
}

void GlobeView::startPendingJobs()
{
    if (m_terrainLayer == 0)
        return;
    // exchange empties the slot before the job starts, so each job runs once, and one stored again
    // during the call is kept.
    if (const auto inspect = std::exchange(m_pendingInspect, std::nullopt))
        startPointQuery(inspect->first, inspect->second);
    if (auto path = std::exchange(m_pendingProfilePath, std::nullopt))
        startProfile(*path);
    if (const auto observer = std::exchange(m_pendingObserver, std::nullopt))
        computeViewshedAt(observer->first, observer->second);
}

} // namespace vesk::app
