#pragma once

// The globe's measure modes: distance, area, bearing line and profile line,
// their points placed by clicks or handed in as a path, the line and area
// drawn on the map, the read-outs, and the elevation profile of a finished
// profile line. The globe view owns one, keeps the mouse and keys and the
// choice of tool, and hands it what it needs as one record of hooks.

#include "app/globe/GlobeToolHooks.h"
#include "geo/Measurement.h"
#include "map/engine/facade/MapFacade.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace vesk::app::globe {

class GlobeProfile;

// What the measure modes use of the view that owns them.
// The engine picks the ground and draws the line and area.
struct GlobeMeasureHooks : GlobeToolHooks {
    // The profiles of finished profile lines; outlives the measure.
    GlobeProfile *profile = nullptr;
    // Metric (true) or imperial read-outs.
    std::function<bool()> metric;
    // The profile pane is to be emptied (a new or no measure).
    std::function<void()> profileCleared;
    // Placing a viewshed observer or a point-information point ends.
    std::function<void()> endPlacements;
    // Placing a viewshed observer ends.
    std::function<void()> endViewshedPlacement;
    // The cross cursor again, unless a viewshed observer is being placed.
    std::function<void()> restoreCursor;
    // The cross cursor, and the keys come to the map.
    std::function<void()> takeInput;
    // The read-out card's text; empty hides it.
    std::function<void(const QString &)> readout;
    // The live text of the segment under the mouse.
    std::function<void(const QString &)> liveText;
};

class GlobeMeasure {
    // Its texts are the globe view's and keep that translation context.
    Q_DECLARE_TR_FUNCTIONS(vesk::app::globe::GlobeView)
public:
    explicit GlobeMeasure(GlobeMeasureHooks hooks);

    // Starts a mode with no points.
    void startMeasure(vesk::geo::MeasureMode mode);
    // Starts a mode with its first point placed.
    void measureFrom(vesk::geo::MeasureMode mode, double lat, double lon);
    // Measures a whole path at once (a path too short to finish leaves the
    // mode measuring with its points); a finished profile line gets its
    // profile.
    void measurePath(vesk::geo::MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path);
    // A click at widget pixel (x, y): a point on the ground, or a message for the sky.
    void measureClick(double x, double y);
    // The mouse at widget pixel (x, y): the rubber segment and its live text.
    void measureHover(double x, double y);
    // Finishes when enough points are placed; a profile line gets its profile.
    void finishMeasure();
    void undoMeasure();
    void dismissMeasure();
    // Draws the line and area and writes the read-out from the current state.
    void refreshMeasure();

    bool measuring() const { return m_measurement.active && !m_measurement.finished; }
    const vesk::geo::Measurement &measurement() const { return m_measurement; }
    // True when the last click finished the measure (its double click is swallowed).
    bool clickCompletedMeasure() const { return m_clickCompletedMeasure; }
    void forgetCompletingClick() { m_clickCompletedMeasure = false; }

private:
    GlobeMeasureHooks m_hooks;
    vesk::geo::Measurement m_measurement;
    std::pair<double, double> m_hoverPoint{0.0, 0.0};
    bool m_hoverValid = false;
    bool m_clickCompletedMeasure = false;
};

} // namespace vesk::app::globe
