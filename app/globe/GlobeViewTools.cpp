// The view's own tools: choosing and putting them away, and placing a
// viewshed observer or a point-information point.
#include "app/globe/GlobeView.h"
#include "app/globe/GlobeProfile.h"

namespace vesk::app::globe {

using vesk::geo::MeasureMode;

namespace {

// The tools that measure, each with the measurement it makes.
struct MeasureTool {
    MapTool tool;
    MeasureMode mode;
};

constexpr MeasureTool kMeasureTools[] = {
    {MapTool::Distance, MeasureMode::Distance},
    {MapTool::Area, MeasureMode::Area},
    {MapTool::Bearing, MeasureMode::BearingLine},
    {MapTool::Profile, MeasureMode::Profile},
};

} // namespace

MapTool GlobeView::currentTool() const
{
    // The order decides the answer: an installed interaction hides everything else, then a
    // placement counts before a measurement. The rest of the toggling in requestTool relies on
    // this answer.
    if (m_tool)
        return MapTool::Interaction;
    if (m_viewshedPlacing)
        return MapTool::Viewshed;
    if (m_pointInfoPlacing)
        return MapTool::PointInfo;
    if (!measuring())
        return MapTool::None;
    for (const MeasureTool &row : kMeasureTools) {
        if (row.mode == measurement().mode)
            return row.tool;
    }
    return MapTool::None;
}

void GlobeView::requestTool(MapTool tool)
{
    if (tool == MapTool::Interaction)
        return;
    // Asking for the tool already in hand puts it away, so the same request works as a toggle:
    // Distance requested while a distance is being measured ends it.
    if (tool == MapTool::None || tool == currentTool()) {
        putToolAway();
        return;
    }
    // The interaction has to go first, because currentTool() would otherwise go on reporting
    // Interaction whatever is started below.
    if (m_tool)
        setInteraction({});
    for (const MeasureTool &row : kMeasureTools) {
        if (row.tool == tool) {
            startMeasure(row.mode);
            return;
        }
    }
    switch (tool) {
    case MapTool::Viewshed: beginViewshedPlacement(); break;
    case MapTool::PointInfo: beginPointInfo(); break;
    default: break;
    }
}

void GlobeView::putToolAway()
{
    if (m_tool) {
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

void GlobeView::beginPointInfo() { beginPlacement(false); }

void GlobeView::beginViewshedPlacement() { beginPlacement(true); }

// Both flags are written from the one argument, so starting one placement ends the other and the
// two are never set together by this path.
void GlobeView::beginPlacement(bool viewshed)
{
    if (measuring())
        dismissMeasure();
    m_pointInfoPlacing = !viewshed;
    m_viewshedPlacing = viewshed;
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    updateToolPill();
}

// A single click ends point placing, and the point is announced at once even when its query must
// wait. Only one waiting point is kept, so a later one replaces it.
void GlobeView::inspectPoint(double lat, double lon)
{
    if (m_pointInfoPlacing) {
        m_pointInfoPlacing = false;
        setCursor(Qt::CrossCursor);
        updateToolPill();
    }
    emit pointInspected(lat, lon);
    if (terrainLayer() != 0)
        startPointQuery(lat, lon);
    else
        m_pendingInspect = std::make_pair(lat, lon);
}

void GlobeView::startPendingJobs()
{
    if (terrainLayer() == 0)
        return;
    // The exchange empties the slot before the query starts, so a waiting point is queried once
    // however often this runs.
    if (const auto inspect = std::exchange(m_pendingInspect, std::nullopt))
        startPointQuery(inspect->first, inspect->second);
    m_profile->startPending();
    m_viewshed->startPending();
}

} // namespace vesk::app::globe
