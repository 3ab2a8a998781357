#pragma once

#include "base/Clock.h"
#include "geo/LatLon.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The measure tool's state as a value: every operation returns a new
// Measurement and leaves the one it was called on as it was. The globe
// view keeps the current value and replaces it with each result.
namespace vesk::geo {

enum class MeasureMode : int32_t {
    Distance = 0,
    BearingLine = 1,
    Area = 2,
    Profile = 3,
};

// 3 for an area, 2 for every other mode.
int measurePointsNeeded(MeasureMode mode);

class Measurement {
public:
    MeasureMode mode = MeasureMode::Distance;
    bool active = false;
    std::vector<LatLon> points; // in click order
    bool finished = false;

    // A new, active measurement of that mode without points.
    static Measurement start(MeasureMode mode);

    // Appends a point while active and unfinished; a bearing line finishes
    // at its second point.
    [[nodiscard]] Measurement addPoint(const LatLon &point) const;
    // Removes the last point while active and unfinished.
    [[nodiscard]] Measurement undo() const;
    // Finishes once enough points are there.
    [[nodiscard]] Measurement finish() const;

    // What to click next; empty when inactive or finished.
    [[nodiscard]] std::string prompt() const;
    // The read-out of the whole measurement, when it can be made; the
    // clock's year gives a bearing line's magnetic declination.
    [[nodiscard]] std::optional<std::string> totalText(bool metric,
                                                       const vesk::base::Clock &clock = vesk::base::systemClock()) const;
};

// "Seg: … Total: … TN: …° MN: …°" for the segment from the last point to
// the cursor (magnetic north of the clock's year); empty without points.
std::optional<std::string> measureSegmentText(const std::vector<LatLon> &points, const LatLon &cursor, bool metric,
                                              const vesk::base::Clock &clock = vesk::base::systemClock());

// True and magnetic bearing on one line, the distance on a second.
std::string bearingReadout(const LatLon &from, const LatLon &to, double declination, bool metric);

} // namespace vesk::geo
